// The filter files the user names on the Filters page: an export replaces an
// existing file whole or leaves it as it was, a name that is no regular
// file (a FIFO, a device, a folder) is refused before the program opens it
// in a way that could wait, and a name of accented letters, also of the
// file dialogs' longest, is the file the dialog named in either code page.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "filter_fixture.h"
#include "pages/ansi_text.h"
#include "private_tmp_program.h"
#include "ui/user_input.h"
#include "win/atomic_file.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace qvtest {
namespace {

using namespace qvconfig;

std::string bytesOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const FilterBytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string asText(const FilterBytes& bytes) { return {bytes.begin(), bytes.end()}; }

std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

mode_t permissionsOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Twelve rules, as a user's existing export might hold.
FilterBytes twelveRules() {
  RuleSet set;
  for (int i = 0; i < 12; ++i) {
    const std::u16string n(1, static_cast<char16_t>(u'A' + i));
    set.rules.push_back(rule(u"Rule " + n, u"subject " + n));
  }
  return blobOf(set);
}

// The replacement step of the export file that fails, with its error.
std::optional<win::AtomicWriteStep> gExportStepToFail;
int gExportStepError = 0;
int failExportFileStep(win::AtomicWriteStep step, const std::string& target) {
  const bool exportFile = target.ends_with("/old.kfi");
  return exportFile && gExportStepToFail == step ? gExportStepError : 0;
}

struct ExportFailureCase {
  const char* name;
  win::AtomicWriteStep step;
  int error;
  int boxText;
};
void PrintTo(const ExportFailureCase& c, std::ostream* os) { *os << c.name; }

class FilterExportFailure : public Filters, public ::testing::WithParamInterface<ExportFailureCase> {
 protected:
  ~FilterExportFailure() override {
    win::SetAtomicWriteProbe(nullptr);
    gExportStepToFail.reset();
  }
};

// "Do you want to replace it?" Yes, and the write fails at one of its steps
// (no right to write there, a full disk, a failed sync): the old file is byte for byte and mode for
// mode as it was, nothing else is left in its folder, and the next export,
// on a disk with room, replaces it.
TEST_P(FilterExportFailure, LeavesTheOldFileWholeAndNoTemporary) {
  const ExportFailureCase& c = GetParam();
  const std::string target = file("old.kfi");
  const FilterBytes old = twelveRules();
  writeBytes(target, old);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::set<std::string> before = entriesOf(_folder.path());
  gExportStepToFail = c.step;
  gExportStepError = c.error;
  win::SetAtomicWriteProbe(&failExportFileStep);
  std::string afterFailure;
  std::set<std::string> entriesAfterFailure;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(target));
              _driver.answerMessageBox(ui::IDYES);  // replace it
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              afterFailure = bytesOfFile(target);
              entriesAfterFailure = entriesOf(_folder.path());

              gExportStepToFail.reset();
              _driver.answerFile(wide(target));
              _driver.answerMessageBox(ui::IDYES);
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
            }),
            0);
  EXPECT_EQ(afterFailure, asText(old));
  EXPECT_EQ(entriesAfterFailure, before);
  const std::vector<std::u16string> boxes = boxTexts();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1], text(c.boxText));
  EXPECT_EQ(bytesOfFile(target), asText(server().filtersBlob));
  EXPECT_EQ(permissionsOf(target), 0640u);
  EXPECT_EQ(entriesOf(_folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FilterExportFailure,
    ::testing::Values(ExportFailureCase{"CreateRefused", win::AtomicWriteStep::create, EACCES, 2324},
                      ExportFailureCase{"CreateOnAFullDisk", win::AtomicWriteStep::create, ENOSPC, 2326},
                      ExportFailureCase{"WriteOnAFullDisk", win::AtomicWriteStep::write, ENOSPC, 2326},
                      ExportFailureCase{"SyncFails", win::AtomicWriteStep::sync, EIO, 2326},
                      ExportFailureCase{"RenameFails", win::AtomicWriteStep::rename, EIO, 2326}),
    [](const auto& info) { return std::string(info.param.name); });

class UmaskForTest {
 public:
  explicit UmaskForTest(mode_t mask) : _old(::umask(mask)) {}
  UmaskForTest(const UmaskForTest&) = delete;
  UmaskForTest& operator=(const UmaskForTest&) = delete;
  ~UmaskForTest() { (void)::umask(_old); }

 private:
  mode_t _old;
};

// A new file gets what the C run time gives one (0666 less the umask), an
// existing file keeps its permissions, and a name that is a link replaces
// the file it points to, the link staying.
TEST_F(Filters, AnExportWritesFilesAsTheCRunTimeWouldHave) {
  const UmaskForTest mask(002);
  writeBytes(file("private.kfi"), twelveRules());
  ASSERT_EQ(::chmod(file("private.kfi").c_str(), 0600), 0);
  writeBytes(file("real.kfi"), twelveRules());
  ASSERT_EQ(::symlink("real.kfi", file("link.kfi").c_str()), 0);
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(file("new.kfi")));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              for (const char* name : {"private.kfi", "link.kfi"}) {
                _driver.answerFile(wide(file(name)));
                _driver.answerMessageBox(ui::IDYES);
                EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              }
            }),
            0);
  const std::string exported = asText(server().filtersBlob);
  EXPECT_EQ(bytesOfFile(file("new.kfi")), exported);
  EXPECT_EQ(permissionsOf(file("new.kfi")), 0664u);
  EXPECT_EQ(bytesOfFile(file("private.kfi")), exported);
  EXPECT_EQ(permissionsOf(file("private.kfi")), 0600u);
  EXPECT_TRUE(std::filesystem::is_symlink(file("link.kfi")));
  EXPECT_EQ(bytesOfFile(file("real.kfi")), exported);
  EXPECT_EQ(boxTexts().size(), 2u);  // the two questions to replace
}

// A folder named without an extension is typed so, and the dialog adds one.
// A file the user may not write is not replaced, as it was not when it was
// opened for writing in place. (The superuser may write any file.)
TEST_F(Filters, AnExportLeavesAFileTheUserMayNotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  const FilterBytes old = twelveRules();
  writeBytes(file("readonly.kfi"), old);
  ASSERT_EQ(::chmod(file("readonly.kfi").c_str(), 0444), 0);
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(file("readonly.kfi")));
              _driver.answerMessageBox(ui::IDYES);
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
            }),
            0);
  EXPECT_EQ(bytesOfFile(file("readonly.kfi")), asText(old));
  ASSERT_EQ(boxTexts().size(), 2u);
  EXPECT_EQ(boxTexts()[1], text(2324));
}

// The same where the tests run as root (who may write any file): QVConfig
// run as another user (nobody, with a /tmp of its own) exports over a file
// of that user's that the user may not write, in a folder of the user's own
// where a new file could take its place. The export is refused and the file
// stays as it was.
TEST(FilterExportAsAnotherUser, LeavesAFileTheUserMayNotWrite) {
  using win::testing::PrivateTmp;
  if (const std::string why = PrivateTmp::unavailable(); !why.empty()) GTEST_SKIP() << why;
  PrivateTmp tmp;
  layOutProgram(tmp);
  const std::filesystem::path folder = tmp.path() / "program";
  auto at = [&folder](const char* name) { return (folder / name).string(); };
  writeBytes(at("rules.kfi"), twelveRules());
  const FilterBytes old = blobOf({{rule(u"Kept", u"as it was")}, true});
  writeBytes(at("readonly.kfi"), old);
  std::ofstream(at("export.txt")) << "page 2\n"
                                     "click 1024\nfile /tmp/program/rules.kfi\n"
                                     "click 1023\nfile /tmp/program/readonly.kfi\n"
                                     "answer yes\n"  // replace it
                                     "answer ok\n"
                                     "click 1003\nanswer no\n";  // leave the imported rules unapplied
  for (const char* name : {"rules.kfi", "readonly.kfi", "export.txt"})
    ASSERT_EQ(::chown(at(name).c_str(), PrivateTmp::kUser, PrivateTmp::kUser), 0) << name;
  ASSERT_EQ(::chmod(at("readonly.kfi").c_str(), 0444), 0);

  PrivateTmp::Child program =
      startProgram(tmp, tmp.ownFolder("home"), "QVConfig", {"--script", "export.txt"});
  EXPECT_EQ(program.finish(), 0) << program.output();
  EXPECT_NE(program.output().find("The file could not be opened."), std::string::npos) << program.output();
  EXPECT_EQ(bytesOfFile(at("readonly.kfi")), asText(old));
  EXPECT_EQ(permissionsOf(at("readonly.kfi")), 0444u);
}

// A folder: named as it is ("folder.kfi", "folder"), or named without the
// extension that its name has ("folder" for the folder "folder.kfi").
enum class FileKind { Fifo, Device, Folder, BareFolder, FolderByItsStem };
enum class FileAction { Import, Export };

struct NotAFileCase {
  const char* name;
  FileKind kind;
  FileAction action;
  // What refuses it: a box with this text, or (0) the file dialog, which asks again.
  int boxText;
};
void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class FilterFileNotRegular : public Filters, public ::testing::WithParamInterface<NotAFileCase> {};

// Watches an operation on a FIFO from a thread of its own: when it has not
// ended within kLostEventLimit, the program waits on the FIFO, and a partner for
// it lets the program go on, so that the test ends and says so: a writer
// that leaves at once for a program reading, a reader that stays for one
// writing.
class FifoWatch {
 public:
  FifoWatch(std::string path, bool programReads)
      : _path(std::move(path)), _programReads(programReads), _thread([this] { watch(); }) {}
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;
  ~FifoWatch() {
    ended();
    if (_thread.joinable()) _thread.join();
    if (_partner >= 0) ::close(_partner);
  }
  void ended() {
    if (!_endedSet.exchange(true)) _ended.set_value();
  }
  // After ended(): whether the program had to be let go.
  [[nodiscard]] bool programWaited() {
    ended();
    if (_thread.joinable()) _thread.join();
    return _waited;
  }

 private:
  void watch() {
    if (_ended.get_future().wait_for(kLostEventLimit) == std::future_status::ready) return;
    _waited = true;
    _partner = ::open(_path.c_str(), O_RDWR | O_NONBLOCK);
    if (_programReads && _partner >= 0) {
      ::close(_partner);
      _partner = -1;
    }
  }

  std::string _path;
  bool _programReads;
  std::promise<void> _ended;
  std::atomic<bool> _endedSet{false};
  bool _waited = false;
  int _partner = -1;
  std::thread _thread;
};

TEST_P(FilterFileNotRegular, IsRefusedWithoutWaiting) {
  const NotAFileCase& c = GetParam();
  std::string path;
  switch (c.kind) {
    case FileKind::Fifo:
      path = file("pipe.kfi");
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case FileKind::Device:
      path = "/dev/null";
      break;
    case FileKind::Folder:
    case FileKind::BareFolder:
    case FileKind::FolderByItsStem:
      path = file(c.kind == FileKind::BareFolder ? "folder" : "folder.kfi");
      std::filesystem::create_directory(path);
      break;
  }
  const std::string typed = c.kind == FileKind::FolderByItsStem ? file("folder") : path;
  bool modified = true;
  bool waited = false;
  std::vector<std::u16string> shown;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(wide(typed));
              _driver.answerMessageBox(ui::IDYES);  // replace it, when asked
              FifoWatch watch(path, c.action == FileAction::Import);
              EXPECT_TRUE(ui::input::click(
                  dialog, c.action == FileAction::Import ? kIdFilterImport : kIdFilterExport));
              waited = watch.programWaited();
              modified = page().isModified();
              shown = names();
            }),
            0);
  EXPECT_FALSE(waited) << "the program waited on " << path;
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"Boss", u"News", u"Team"}));
  EXPECT_FALSE(modified);
  std::vector<std::u16string> boxes = boxTexts();
  if (c.action == FileAction::Export && !boxes.empty() &&
      boxes.front().ends_with(u"Do you want to replace it?"))
    boxes.erase(boxes.begin());
  if (c.boxText != 0) {
    EXPECT_EQ(boxes, std::vector<std::u16string>{text(c.boxText)});
  } else {
    EXPECT_TRUE(boxes.empty());
    ASSERT_FALSE(_driver.fileDialogs().empty());
    EXPECT_EQ(_driver.fileDialogs().back().problem, u"This is a folder, not a file.");
  }
  // The name is still what it was.
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  switch (c.kind) {
    case FileKind::Fifo:
      EXPECT_TRUE(S_ISFIFO(status.st_mode));
      break;
    case FileKind::Device:
      EXPECT_TRUE(S_ISCHR(status.st_mode));
      break;
    case FileKind::Folder:
    case FileKind::BareFolder:
    case FileKind::FolderByItsStem:
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_TRUE(std::filesystem::is_empty(path));
      EXPECT_FALSE(std::filesystem::exists(path + ".kfi"));  // nothing beside it either
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FilterFileNotRegular,
    // No export to a device: a program that took one for a file would put a
    // file in its place.
    ::testing::Values(
        NotAFileCase{"ImportFifo", FileKind::Fifo, FileAction::Import, 2324},
        NotAFileCase{"ImportDevice", FileKind::Device, FileAction::Import, 2324},
        NotAFileCase{"ImportFolder", FileKind::Folder, FileAction::Import, 0},
        NotAFileCase{"ImportFolderNamedWithoutExtension", FileKind::BareFolder, FileAction::Import, 0},
        NotAFileCase{"ExportFifo", FileKind::Fifo, FileAction::Export, 2324},
        NotAFileCase{"ExportFolder", FileKind::Folder, FileAction::Export, 0},
        NotAFileCase{"ExportFolderNamedWithoutExtension", FileKind::BareFolder, FileAction::Export, 0},
        // Only the name with the extension added is a folder: the page says so.
        NotAFileCase{"ExportFolderNamedByItsStem", FileKind::FolderByItsStem, FileAction::Export, 2327}),
    [](const auto& info) { return std::string(info.param.name); });

// `count` accented letters, one byte each in Windows-1252 and two in UTF-8.
std::string accentedLetters(std::size_t count) {
  const char* letters[] = {"ä", "ö", "ü", "ß", "é", "è", "à", "ç", "ñ", "å"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += letters[i % std::size(letters)];
  return text;
}

std::u16string fromUtf8(const std::string& text) { return win::ToWide(text, win::CP_UTF8).value(); }

// The longest name the Filters page's file dialogs take, in characters.
constexpr std::size_t kLongestFileName = 259;

struct FileNameCase {
  const char* name;
  win::UINT codePage;
  // The file's name in `folder`, in UTF-8 (empty: of the longest name, its
  // folders and its name accented letters).
  const char* fileName;
  bool held;  // the code page holds every character of the name
};
void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.name; }

class FilterFileName : public Filters, public ::testing::WithParamInterface<FileNameCase> {
 protected:
  // The row's file in a folder of its own, that folder made.
  std::string pathOfRow() {
    std::string path = file("rules");
    if (*GetParam().fileName == '\0') {
      // Each name within the 255 bytes the file system holds in one.
      constexpr std::size_t kFolder = 100;       // letters, 200 bytes in UTF-8
      constexpr std::size_t kLongestName = 110;  // 216 + 4 bytes, and the export's temporary beside it
      while (kLongestFileName - fromUtf8(path).size() > 1 + kLongestName)
        path += "/" + accentedLetters(kFolder);
      std::filesystem::create_directories(path);
      return path + "/" + accentedLetters(kLongestFileName - fromUtf8(path).size() - 1 - 4) + ".kfi";
    }
    std::filesystem::create_directories(path);
    return path + "/" + GetParam().fileName;
  }
  // The files under the row's folder, named as the file system holds them.
  std::vector<std::string> filesWritten() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(file("rules")))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
  }
};

// Exported under the name and imported from it: the file is the one the
// dialog named (the file system names files in UTF-8), never one named by
// the bytes of the code page, and a name of the dialogs' longest is taken
// though it is more bytes than characters. A name the code page cannot hold
// is refused by both with a box naming it, and the file of that name stays
// as it was, unread.
TEST_P(FilterFileName, IsTheFileTheDialogNamed) {
  const FileNameCase& c = GetParam();
  const win::testing::AnsiCodePagePin codePage(c.codePage);
  const std::string path = pathOfRow();
  ASSERT_LE(fromUtf8(path).size(), kLongestFileName);
  const FilterBytes twelve = twelveRules();
  if (!c.held) writeBytes(path, twelve);
  const std::string pageRules = asText(server().filtersBlob);
  std::string exported;
  std::vector<std::u16string> shown;
  std::vector<std::u16string> boxes;
  EXPECT_EQ(runApp([&](ui::Dialog& dialog) {
              EXPECT_TRUE(ui::input::selectPage(dialog, kFiltersTab));
              _driver.answerFile(fromUtf8(path));
              if (!c.held) _driver.answerMessageBox(ui::IDYES);  // replace it
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterExport));
              exported = bytesOfFile(path);
              if (c.held) writeBytes(path, twelve);
              _driver.answerFile(fromUtf8(path));
              EXPECT_TRUE(ui::input::click(dialog, kIdFilterImport));
              shown = names();
              boxes = boxTexts();  // before the close asks to apply the imported rules
            }),
            0);
  EXPECT_EQ(filesWritten(), std::vector<std::string>{path});
  if (c.held) {
    EXPECT_EQ(exported, pageRules);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(shown.size(), 12u);
  } else {
    EXPECT_EQ(exported, asText(twelve));
    const std::u16string refusal = qvconfig::withFieldName(text(2330), fromUtf8(path));
    ASSERT_FALSE(boxes.empty());
    boxes.erase(boxes.begin());  // the question to replace it
    EXPECT_EQ(boxes, (std::vector<std::u16string>{refusal, refusal}));
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"Boss", u"News", u"Team"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FilterFileName,
    ::testing::Values(FileNameCase{"WesternInWindows1252", win::CP_WINDOWS_1252,
                                   "Geschäftsführer, Müller & Söhne, Köln.kfi", true},
                      FileNameCase{"WesternInUtf8", win::CP_UTF8, "Geschäftsführer, Müller & Söhne, Köln.kfi",
                                   true},
                      FileNameCase{"LongestInWindows1252", win::CP_WINDOWS_1252, "", true},
                      FileNameCase{"LongestInUtf8", win::CP_UTF8, "", true},
                      FileNameCase{"CyrillicInWindows1252", win::CP_WINDOWS_1252, "Привет, мир.kfi", false},
                      FileNameCase{"CyrillicInUtf8", win::CP_UTF8, "Привет, мир.kfi", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
