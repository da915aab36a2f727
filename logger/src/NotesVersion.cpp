/*
 * Builds the version line from the installer's VDIR_INI folder: a separator is added when missing,
 * notes.ini is appended, and the path becomes a POSIX path for fopen and wide text again for the
 * profile read; any failed step yields no line.
 */
#include "NotesVersion.h"

#include <cstdio>
#include <memory>

#include "qvlog/RegistryKey.h"
#include "win/codepage.h"
#include "win/ini.h"
#include "win/paths.h"

namespace qvlog {

std::optional<std::string> notesVersionLine() {
  RegistryKey installer(true, "Software\\Lotus\\Notes\\Installer");
  bool missing = true;
  std::u16string path = installer.readStringW("VDIR_INI", nullptr, &missing);
  if (missing) {
    return std::nullopt;
  }
  if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) {
    path += u'\\';
  }
  path += u"notes.ini";

  const std::optional<std::string> utf8Path = win::ToNarrow(path, win::CP_UTF8);
  if (!utf8Path) {
    return std::nullopt;
  }
  const std::string posixPath = win::ToPosixPath(*utf8Path);
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(posixPath.c_str(), "r"),
                                                             &std::fclose);
  const std::optional<std::u16string> iniPath = win::ToWide(posixPath, win::CP_UTF8);
  if (!file || !iniPath) {
    return std::nullopt;
  }
  // An absent section or entry leaves the empty default, so the line then ends right after its
  // prefix.
  char16_t build[512] = {};
  win::GetPrivateProfileStringW(u"NOTES", u"FaultRecovery_Build", u"", build, 512, iniPath->c_str());
  return "Lotus Notes version: " + win::ToNarrow(build).value_or(std::string());
}

}  // namespace qvlog
