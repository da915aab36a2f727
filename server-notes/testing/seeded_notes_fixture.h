// The fixture the server-notes tests build on: for each test a fresh Notes
// data folder (QV_NOTES_DATA) and registry folder (QV_REGISTRY_DIR) under one
// temporary folder, UTC as the local zone and a manual clock; `seed` lays the
// data folder out from a fixture text. At the end the session closes and the
// Notes stand-in forgets its injected faults.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "notes/fixture.h"
#include "notes/runtime.h"
#include "qvnotes/session_entry.h"
#include "qvnotes/session_seams.h"
#include "win/clock.h"
#include "win/testing/temp_folder.h"

namespace qvnotes::test {

class SeededNotesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    _folder.emplace("qv_notes_data");
    _root = _folder->path();
    ::setenv("QV_NOTES_DATA", (_root / "notes").c_str(), 1);
    ::setenv("QV_REGISTRY_DIR", (_root / "registry").c_str(), 1);
    std::filesystem::create_directories(_root / "registry");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  void TearDown() override {
    closeNotesSession();
    installSessionSeams({});
    notes::testing::clearFaults();
    _folder.reset();
  }

  // Lays out the data folder from a fixture text (see platform/notes's fixture loader).
  void seed(const std::string& json) {
    std::string error;
    ASSERT_TRUE(notes::fixture::loadFixture(json, (_root / "notes").string(), &error)) << error;
  }

  [[nodiscard]] const std::filesystem::path& root() const { return _root; }

  win::ScopedClock _clock{std::make_shared<win::ManualClock>()};

 private:
  std::optional<win::testing::TempFolder> _folder;
  std::filesystem::path _root;
};

}  // namespace qvnotes::test
