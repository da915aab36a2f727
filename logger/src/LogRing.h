// The ring of log files "QVLog0.txt" .. "QVLog<n-1>.txt" in one folder.
//
// Files are opened for appending, so several processes writing the same ring
// never overwrite each other's lines. The ring counts the bytes it writes and
// asks the file for its size only when that count says a roll is due, or
// when syncPosition is called (another process may write the same file). A
// file is emptied only when the ring has decided to reuse it (every file full
// at start, or a roll), never because an append-open failed.
//
// Each process holds a shared lock on the file it writes to. A file that no
// other process holds is removed and created anew when it is reused, which
// costs far less than emptying it in place; a file that another process
// still holds is emptied in place, so that its lines keep reaching the file
// of that name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvlog {

class LogRing {
 public:
  // `folder` is a POSIX path ending in '/'. `fileCount` >= 1. With `rolls`
  // false the first file that opens is kept whatever its size.
  LogRing(std::string folder, int fileCount, std::int64_t perFileLimit, bool rolls);
  ~LogRing();
  LogRing(const LogRing&) = delete;
  LogRing& operator=(const LogRing&) = delete;

  // Start: appends to the lowest-numbered file that is not over its limit;
  // when every file that opens is over it, empties the first of them.
  void open();

  [[nodiscard]] bool isOpen() const { return _fd >= 0; }
  [[nodiscard]] int index() const { return _index; }
  [[nodiscard]] bool rollFailed() const { return _rollFailed; }

  // True when the current file's size has passed the per-file limit.
  [[nodiscard]] bool dueForRoll();

  // Takes the current file's size from the file again.
  void syncPosition();

  // Closes the current file and moves on to the next one of the ring
  // (wrapping to 0), emptying it. When that open fails no file is open and
  // rollFailed() is true until retryRoll() succeeds.
  bool roll();

  // Opens (emptying) the file a failed roll moved to.
  bool retryRoll();

  // Writes the whole line in one call; false when it could not be written.
  bool append(std::string_view line);

  void close();

  [[nodiscard]] std::string pathOf(int number) const;

 private:
  [[nodiscard]] int openForAppend(int number) const;
  [[nodiscard]] int createEmptied(const std::string& path) const;
  bool openEmptied(int number);
  void take(int fd, int number, std::int64_t size);

  std::string _folder;
  int _fileCount;
  std::int64_t _perFileLimit;
  bool _rolls;
  int _index = 0;
  int _fd = -1;
  std::int64_t _position = 0;  // size of the current file as far as this ring knows
  bool _rollFailed = false;
};

}  // namespace qvlog
