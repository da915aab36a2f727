// QVConfig and qvhandheld laid out in a PrivateTmp and started there as its
// user, without a runtime folder, so that they look for their lock and socket
// in /tmp and the home: what the tests of where those go share.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HandheldProcess.h"
#include "app_fixture.h"
#include "win/testing/private_tmp.h"

extern char** environ;

namespace qvtest {

// The file of QVConfig's single-instance lock in its runtime folder.
inline const std::string kInstanceLockFile = "mutex-QV-RELAY-DESKTOP-KORVANE-APPLICATION-INSTANCE.lock";

// The sanitizer build's suppressions file named in LSAN_OPTIONS, or nothing.
inline std::string leakSuppressions() {
  const char* options = std::getenv("LSAN_OPTIONS");
  if (options == nullptr) return {};
  const std::string text = options;
  const std::string key = "suppressions=";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t begin = at + key.size();
  return text.substr(begin, text.find(':', begin) - begin);
}

// The program folder inside the stand-in, the user's own, so that the
// program's path means the same inside and out.
inline void layOutProgram(const win::testing::PrivateTmp& tmp) {
  namespace fs = std::filesystem;
  using win::testing::PrivateTmp;
  if (!fs::exists(tmp.path() / "program")) (void)tmp.ownFolder("program");
  const fs::path folder = tmp.path() / "program";
  for (const char* module : {"QVConfig", "QVLogger.dll", "QVI18n.dll", "QVI18nNotes.dll"})
    fs::copy_file(ProgramFolder::binPath(module), folder / module);
  fs::copy_file(TEST_SERVER_PLUGIN_PATH, folder / "QVServer.dll");
  fs::copy_file(TEST_LINK_PLUGIN_PATH, folder / "QVLink.dll");
  fs::copy_file(qvhandheld::testing::HandheldProcess::programPath(), folder / "qvhandheld");
  std::ofstream(folder / "HKCU.reg") << "Windows Registry Editor Version 5.00\n\n"
                                        "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
                                        "\"LoggingLevel\"=dword:00000000\n";
  std::ofstream(folder / "close.txt") << "click 1003\n";
  // The program cannot see the checkout behind the stand-in for /tmp (nor
  // read it as nobody where it lies in root's home): the sanitizers read
  // their suppressions from a copy beside it.
  if (const std::string suppressions = leakSuppressions(); !suppressions.empty())
    fs::copy_file(suppressions, folder / "lsan.supp");
  for (const auto& entry : fs::directory_iterator(folder))
    ASSERT_EQ(::chown(entry.path().c_str(), PrivateTmp::kUser, PrivateTmp::kUser), 0) << entry.path();
  for (const char* program : {"QVConfig", "qvhandheld"})
    fs::permissions(folder / program, fs::perms::owner_exec, fs::perm_options::add);
}

// `program` of the program folder (or a path), with the test's environment
// without what would name a runtime or home folder.
inline win::testing::PrivateTmp::Child startProgram(const win::testing::PrivateTmp& tmp,
                                                    const std::string& home, const std::string& program,
                                                    const std::vector<std::string>& arguments) {
  std::vector<std::string> environment{"HOME=" + home, "QV_REGISTRY_DIR=/tmp/program"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("XDG_", 0) != 0 && text.rfind("HOME=", 0) != 0 && text.rfind("TMPDIR=", 0) != 0 &&
        text.rfind("QV_", 0) != 0 && text.rfind("LSAN_OPTIONS=", 0) != 0)
      environment.push_back(text);
  }
  if (const std::string suppressions = leakSuppressions(); !suppressions.empty()) {
    std::string options = std::getenv("LSAN_OPTIONS");
    options.replace(options.find(suppressions), suppressions.size(), "/tmp/program/lsan.supp");
    environment.push_back("LSAN_OPTIONS=" + options);
  }
  const std::string path = program.front() == '/' ? program : "/tmp/program/" + program;
  return tmp.start(path, arguments, environment, "/tmp/program");
}

// This machine's name, as the fallback folder's name has it.
inline std::string hostName() {
  char host[256] = {};
  (void)::gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace qvtest
