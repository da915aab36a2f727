// The ANSI code page of this process set for one test, and the one before
// given back at its end. Tests run in the C locale (1252); most users run a
// UTF-8 one. A plug-in a test loads keeps a code page of its own, taken from
// QV_ANSI_CODEPAGE and the locale when it first converts a text.
#pragma once

#include "win/codepage.h"

namespace win::testing {

class AnsiCodePage {
 public:
  explicit AnsiCodePage(UINT codePage) : _before(GetACP()) { (void)SetAnsiCodePageForTesting(codePage); }
  ~AnsiCodePage() { (void)SetAnsiCodePageForTesting(_before); }
  AnsiCodePage(const AnsiCodePage&) = delete;
  AnsiCodePage& operator=(const AnsiCodePage&) = delete;

 private:
  UINT _before;
};

}  // namespace win::testing
