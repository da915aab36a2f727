// A fixture with a fresh Notes data folder and registry, and the captured
// log lines of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "notes_fixture.h"

namespace qvnotes::testing {

using qvlog::testing::capturedLines;
using qvlog::testing::clearLog;
using qvlog::testing::lineWith;

class WrapperFixture : public notes::test::NotesFixture {
 protected:
  void SetUp() override {
    NotesFixture::SetUp();
    _registry = dir() / "registry";
    std::filesystem::create_directories(_registry);
    ::setenv("QV_REGISTRY_DIR", _registry.c_str(), 1);
    clearLog();
  }
  void TearDown() override {
    ::unsetenv("QV_REGISTRY_DIR");
    NotesFixture::TearDown();
  }

 private:
  std::filesystem::path _registry;
};

}  // namespace qvnotes::testing
