// The ANSI code page pinned for a test that checks the bytes of one code
// page (Windows-1252, the C locale's), whatever locale the test runs in.
// The ANSI code page follows the locale, and the tests of text run in the C
// locale and in C.UTF-8. While in scope, the process's code page is the one
// given, and so is that of every module the test loads from then on with a
// copy of the platform of its own (the server plug-ins read
// QV_ANSI_CODEPAGE when they first convert); a module already loaded keeps
// its own.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "win/codepage.h"

namespace win::testing {

class AnsiCodePagePin {
 public:
  explicit AnsiCodePagePin(UINT codePage = CP_WINDOWS_1252) : _previous(GetACP()) {
    if (const char* variable = std::getenv(kVariable)) _previousVariable = variable;
    (void)::setenv(kVariable, std::to_string(codePage).c_str(), 1);
    (void)SetAnsiCodePageForTesting(codePage);
  }
  ~AnsiCodePagePin() {
    if (_previousVariable)
      (void)::setenv(kVariable, _previousVariable->c_str(), 1);
    else
      (void)::unsetenv(kVariable);
    (void)SetAnsiCodePageForTesting(_previous);
  }
  AnsiCodePagePin(const AnsiCodePagePin&) = delete;
  AnsiCodePagePin& operator=(const AnsiCodePagePin&) = delete;

 private:
  static constexpr const char* kVariable = "QV_ANSI_CODEPAGE";
  UINT _previous;
  std::optional<std::string> _previousVariable;
};

// The same, named for a test that sets a code page rather than pins one.
using AnsiCodePage = AnsiCodePagePin;

}  // namespace win::testing
