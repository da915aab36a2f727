// The name the file system gives a path held in a narrow code page. Windows
// turns an ANSI path into UTF-16 before the file system sees it, so a file
// named in one code page is the same file in every other; here the file
// system names files in UTF-8, so an ANSI path is turned into UTF-8.
#include <algorithm>

#include "win/codepage.h"

namespace win {

std::string FileSystemName(std::string_view path, UINT codePage) {
  const bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return (c & 0x80) == 0; });
  if (codePage == CP_ACP || codePage == CP_THREAD_ACP) codePage = GetACP();
  // A UTF-8 path is already the file system's name, even one that is not
  // valid UTF-8 (the file system holds any bytes).
  if (ascii || codePage == CP_UTF8) return std::string(path);
  const std::optional<std::u16string> wide = ToWide(path, codePage);
  if (!wide) return std::string(path);
  return ToNarrow(*wide, CP_UTF8).value_or(std::string(path));
}

}  // namespace win
