// A write lock on a SQLite store file (a Notes database or a MAPI mailbox),
// held as another program writing the store would hold it: from construction
// until release (or the end). A lock that cannot be taken fails the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "notes/testing/store_write_lock.h"

namespace qve2e {

class StoreWriteLock : public notes::test::StoreWriteLock {
 public:
  explicit StoreWriteLock(const std::filesystem::path& file) : notes::test::StoreWriteLock(file) {
    if (!held()) ADD_FAILURE() << "cannot lock " << file;
  }
};

}  // namespace qve2e
