// Shared set-up of the diagnostic channel tests: a private registry folder,
// UTC local time, a manual clock, and a DebugLogger driven pass by pass on the
// test's own thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvn/debug_logger.h"
#include "win/clock.h"
#include "win/codepage.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace diagtest {

using win::testing::readFile;
using win::testing::writeFile;

// Gives an empty string if the UTF-16 text cannot be converted.
inline std::string utf8(std::u16string_view text) { return win::ToNarrow(text, win::CP_UTF8).value_or(""); }

// Base fixture. Each test gets its own temp folder as registry store, the TZ variable set to UTC,
// a manual clock installed process-wide, a tmpfile as console and a fresh DebugLogger.
class DiagTest : public ::testing::Test {
 protected:
  // The subkey, under HKEY_CURRENT_USER, that the value helpers write and that tests pass to
  // loadConfiguration.
  static constexpr const char* kKey = "Software\\Korvane\\Quorvel\\Synchronize";

  void SetUp() override {
    _folder.emplace("diaglog");
    _dir = _folder->path();
    // Registry values live as files under this folder, named by QV_REGISTRY_DIR.
    std::filesystem::create_directories(_dir / "registry");
    ::setenv("QV_REGISTRY_DIR", (_dir / "registry").c_str(), 1);
    // Dropped so nothing cached from an earlier test's registry folder is read.
    win::registryDropCache();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    _clock = std::make_shared<win::ManualClock>();  // 2024-03-01 00:00:00 UTC
    // The ScopedClock puts the manual clock in place for as long as it lives.
    _scopedClock = std::make_unique<win::ScopedClock>(_clock);
    // A seekable file, so consoleText can rewind it and read everything written.
    _console = std::tmpfile();
    logger = std::make_unique<kvn::DebugLogger>();
    logger->setConsoleStream(_console);
    logger->settings().eventLogEnabled = false;  // tests that want it switch it on
  }

  void TearDown() override {
    // Outputs close while the clock and console are still in place. The rest is released in the
    // reverse order of SetUp.
    if (logger) logger->closeOutputs();
    logger.reset();
    _scopedClock.reset();
    (void)std::fclose(_console);
    ::unsetenv("QV_REGISTRY_DIR");
    win::registryDropCache();
    _folder.reset();
  }

  // Queues a message on the test logger (it must be running: openOutputs).
  void log(int level, unsigned code, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    va_list args;
    va_start(args, format);
    // Level and code go straight to LogCodeV, which applies the same level filter as the public
    // calls.
    logger->LogCodeV(level, code, format, args);
    va_end(args);
  }

  // Creates the key if missing. A failed ASSERT here ends only this helper, not the test.
  void setDword(const char* name, win::DWORD value, win::HKEY root = win::HKEY_CURRENT_USER) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(root, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    win::RegSetValueExA(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                        sizeof value);
    win::RegCloseKey(key);
  }
  void setString(const char* name, const std::string& value) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr),
              0);
    // The size includes the terminating zero of the REG_SZ string.
    win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                        static_cast<win::DWORD>(value.size() + 1));
    win::RegCloseKey(key);
  }
  void deleteValue(const char* name) {
    win::HKEY key = nullptr;
    // Opens rather than creates, so the key must already exist from an earlier set.
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kKey, 0, win::KEY_ALL_ACCESS, &key), 0);
    win::RegDeleteValueA(key, name);
    win::RegCloseKey(key);
  }

  // Everything written to the console output so far.
  std::string consoleText() {
    (void)std::fflush(_console);
    // Writes leave the position at the end, so after flushing the stream is rewound before
    // reading.
    std::rewind(_console);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, _console)) > 0) text.append(buffer, n);
    return text;
  }

  // Texts still queued (the writer's own reports), oldest first.
  std::vector<std::string> queuedTexts() {
    std::vector<std::string> texts;
    // Takes records without writing them, which shows what the logger queued about itself.
    while (kvn::LogEvent* event = logger->queue().take()) {
      texts.push_back(utf8(event->view()));
      logger->queue().release(event);
    }
    return texts;
  }

  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _dir;
  std::shared_ptr<win::ManualClock> _clock;
  std::unique_ptr<win::ScopedClock> _scopedClock;
  std::FILE* _console = nullptr;
  std::unique_ptr<kvn::DebugLogger> logger;
};

}  // namespace diagtest
