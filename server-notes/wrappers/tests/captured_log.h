// Log lines of the code under test, captured in place of the logging
// library, and a fixture with a fresh Notes data folder and registry.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "notes_fixture.h"

namespace qvnotes::testing {

std::vector<std::string> capturedLines();
void clearCapturedLines();
// The first captured line containing `text`, or an empty text.
std::string lineWith(const std::string& text);

class WrapperFixture : public notes::test::NotesFixture {
 protected:
  void SetUp() override {
    NotesFixture::SetUp();
    _registry = dir() / "registry";
    std::filesystem::create_directories(_registry);
    ::setenv("QV_REGISTRY_DIR", _registry.c_str(), 1);
    clearCapturedLines();
  }
  void TearDown() override {
    ::unsetenv("QV_REGISTRY_DIR");
    NotesFixture::TearDown();
  }

 private:
  std::filesystem::path _registry;
};

}  // namespace qvnotes::testing
