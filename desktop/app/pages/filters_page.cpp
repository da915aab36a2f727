#include "pages/filters_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "controllers/application_controller.h"
#include "controllers/filters_pc.h"
#include "pages/ansi_text.h"
#include "qvlog/Log.h"
#include "ui/services.h"
#include "win/atomic_file.h"
#include "win/codepage.h"
#include "win/fd.h"

namespace qvconfig {
namespace {

constexpr int kFileNameLimit = 259;

int collectRule(void* context, std::uint8_t status, const char16_t* name, int nameLength,
                const char16_t* fromAddresses, int fromLength, const char16_t* sendToAddresses,
                int sendToLength, const char16_t* subjectText, int subjectLength, const char16_t* bodyText,
                int bodyLength, std::uint32_t recipientTypes, std::int32_t importance, std::int32_t moodStamp,
                std::int32_t action) {
  auto& rules = *static_cast<std::vector<FilterRule>*>(context);
  FilterRule rule;
  int result =
      rule.set(name, nameLength, fromAddresses, fromLength, sendToAddresses, sendToLength, subjectText,
               subjectLength, bodyText, bodyLength, recipientTypes, importance, moodStamp, action);
  if (result != 0) return result;
  rule.status = status != 0;
  rules.push_back(std::move(rule));
  return 0;
}

struct FileCloser {
  void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The chosen name as the file system knows it. The limit is the file
// dialogs', in characters: a name of accented letters takes more bytes than
// that in UTF-8. The name goes through the ANSI code page, as the C run
// time takes it, and a character that page lacks would name another file;
// the file is the one its ANSI name maps to, which is the one the dialog
// named, not a file named by the code page's bytes.
std::optional<std::string> narrowFileName(const std::u16string& name) {
  if (name.empty() || name.size() > kFileNameLimit) return std::nullopt;
  const std::optional<std::string> ansi = toAnsiExactly(name);
  if (!ansi) return std::nullopt;
  return win::FileSystemName(*ansi);
}

// Texts for a chosen name that is no file to read or write.
constexpr int kTextCannotOpen = 2324;
constexpr int kTextIsFolder = 2327;
// The chosen name "%s" holds characters the ANSI code page cannot hold.
constexpr int kTextNameNotHeld = 2330;

int notAFileText(mode_t mode) { return S_ISDIR(mode) ? kTextIsFolder : kTextCannotOpen; }

// Opens a rule file to read without ever waiting: open() on a FIFO with no
// writer, or a read from it or from a device, would hold the main thread
// and with it the whole program. Only a regular file is taken; `problem`
// gets the text for anything else.
File openRuleFile(const std::string& name, int& problem) {
  win::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) {
    problem = kTextCannotOpen;
    return File{};
  }
  if (!S_ISREG(status.st_mode)) {
    problem = notAFileText(status.st_mode);
    return File{};
  }
  // O_NONBLOCK does nothing to a regular file's reads.
  File file{::fdopen(fd.get(), "rb")};
  if (file) {
    (void)fd.release();
  } else {
    problem = kTextCannotOpen;
  }
  return file;
}

// The text for a failed replacement of an export file: the name cannot be
// used (no folder, no right to write there) or the bytes did not reach the
// disk.
int exportFailureText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kTextCannotOpen;
    default:
      return 2326;
  }
}

bool appendToText(void* text, const std::uint8_t* data, int length) {
  if (data == nullptr || length < 0) return false;
  static_cast<std::string*>(text)->append(reinterpret_cast<const char*>(data),
                                          static_cast<std::size_t>(length));
  return true;
}

int keepBlob(void* context, const std::uint8_t* blob, int length) {
  if (blob == nullptr || length < 0) return kFilterBadArgument;
  static_cast<std::vector<std::uint8_t>*>(context)->assign(blob, blob + length);
  return 0;
}

int loadIntoPage(void* page, const std::uint8_t* blob, int length) {
  return static_cast<FiltersPage*>(page)->loadFilterBlob(blob, length);
}

}  // namespace

int filterActionLabel(std::int32_t action) {
  switch (action) {
    case 0:
      return 2314;
    case 2:
      return 2312;
    case 3:
      return 2311;
    case 4:
      return 2313;
    default:
      return 2310;
  }
}

FiltersPage::FiltersPage()
    : DesktopPage(ui::DialogTemplate(kFiltersPageTemplate, u"")
                      .add(ui::ControlKind::Static, kIdFiltersTitle)
                      .add(ui::ControlKind::ListView, kIdFilterList, u"", ui::Style::SingleSelection)
                      // The arrows' pictures carry no words: the texts say what the buttons do.
                      .add(ui::ControlKind::BitmapButton, kIdFilterUp, u"Move up")
                      .add(ui::ControlKind::BitmapButton, kIdFilterDown, u"Move down")
                      .add(ui::ControlKind::Button, kIdFilterAdd)
                      .add(ui::ControlKind::Button, kIdFilterEdit)
                      .add(ui::ControlKind::Button, kIdFilterDelete)
                      .add(ui::ControlKind::GroupBox, kIdUnmatchedGroup)
                      .add(ui::ControlKind::RadioButton, kIdForwardUnmatched, u"", ui::Style::Group)
                      .add(ui::ControlKind::RadioButton, kIdKeepUnmatched)
                      .add(ui::ControlKind::Button, kIdFilterExport)
                      .add(ui::ControlKind::Button, kIdFilterImport)) {}

bool FiltersPage::onInitDialog() {
  static constexpr int kTexts[][2] = {
      {kIdFiltersTitle, 2301},  {kIdFilterAdd, 2302},      {kIdFilterEdit, 2303},
      {kIdFilterDelete, 2304},  {kIdUnmatchedGroup, 2316}, {kIdForwardUnmatched, 2317},
      {kIdKeepUnmatched, 2318}, {kIdFilterExport, 2319},   {kIdFilterImport, 2321}};
  for (const auto& [id, text] : kTexts) setItemText(id, getString(text));
  button(kIdFilterUp).setBitmaps({130, 131});
  button(kIdFilterDown).setBitmaps({129, 132});
  ui::ListView& list = listView(kIdFilterList);
  const win::RECT area = list.rect();
  const int nameWidth = static_cast<int>(area.right - area.left) - kFilterActionColumnWidth - 16;
  (void)list.insertColumn(0, getString(2308), nameWidth > 0 ? nameWidth : 0);
  (void)list.insertColumn(1, getString(2309), kFilterActionColumnWidth);
  showRules(_rules.empty() ? -1 : 0);
  return true;
}

int FiltersPage::loadFilterBlob(const std::uint8_t* blob, int length) {
  if (length < 0 || (blob == nullptr && length != 0)) return 1;
  std::vector<FilterRule> loaded;
  bool forward = true;
  if (length > 0) {
    int result = readFilterBlob(blob, length, &collectRule, &loaded, &forward);
    if (result != 0) return result;
  }
  _rules = std::move(loaded);
  _forwardByDefault = forward;
  _loaded = true;
  showRules(_rules.empty() ? -1 : 0);
  return 0;
}

int FiltersPage::enumerateRules(void* page, FilterRecordCallback add, void* cursor, bool* forwardByDefault) {
  const auto& self = *static_cast<const FiltersPage*>(page);
  for (const FilterRule& rule : self._rules) {
    int result = rule.deliver(add, cursor);
    if (result != 0) return result;
  }
  if (forwardByDefault != nullptr) *forwardByDefault = self._forwardByDefault;
  return 0;
}

void FiltersPage::showRow(int row) {
  ui::ListView& list = listView(kIdFilterList);
  const FilterRule& rule = _rules.at(static_cast<std::size_t>(row));
  (void)list.setItemText(row, 0, rule.name);
  (void)list.setItemText(row, 1, getString(filterActionLabel(rule.action)));
  (void)list.setStateImage(row, rule.status ? 2 : 1);
  (void)list.setItemData(row, static_cast<std::uintptr_t>(row));
}

void FiltersPage::showRules(int rowToSelect) {
  if (!isOpen()) return;
  ui::ListView& list = listView(kIdFilterList);
  list.deleteAllItems();
  for (std::size_t i = 0; i < _rules.size(); ++i) {
    const int row = list.insertItem(static_cast<int>(i), _rules[i].name);
    showRow(row);
  }
  checkRadioButton(kIdForwardUnmatched, kIdKeepUnmatched,
                   _forwardByDefault ? kIdForwardUnmatched : kIdKeepUnmatched);
  selectRow(rowToSelect);
}

int FiltersPage::selectedRow() const { return isOpen() ? listView(kIdFilterList).firstSelected() : -1; }

void FiltersPage::selectRow(int row) {
  ui::ListView& list = listView(kIdFilterList);
  for (const int selected : list.selectedRows()) (void)list.select(selected, false);
  if (row >= 0 && row < list.itemCount()) {
    (void)list.select(row);
    list.setFocusedRow(row);
    list.ensureVisible(row);
  }
  updateButtons();
}

void FiltersPage::updateButtons() {
  if (!isOpen()) return;
  const int row = selectedRow();
  const int count = static_cast<int>(_rules.size());
  enableItem(kIdFilterUp, row >= 0);
  enableItem(kIdFilterDown, row >= 0 && row < count - 1);
  enableItem(kIdFilterEdit, row >= 0);
  enableItem(kIdFilterDelete, row >= 0);
  enableItem(kIdFilterExport, count > 0);
}

void FiltersPage::errorBox(int textId) {
  if (controller() != nullptr)
    (void)controller()->application().messageBox(textId, ui::MB_OK | ui::MB_ICONERROR);
}

void FiltersPage::refuseFileName(const std::u16string& chosen) {
  // A name the ANSI code page cannot hold is named, as a typed text it
  // cannot hold is: the user learns why, and which name to change.
  if (heldByAnsiCodePage(chosen)) {
    errorBox(kTextCannotOpen);
  } else if (controller() != nullptr) {
    (void)controller()->application().messageBoxText(withFieldName(getString(kTextNameNotHeld), chosen),
                                                     ui::MB_OK | ui::MB_ICONERROR);
  }
}

void FiltersPage::addRule() {
  logAction("LM_0271\tUser pressed the \"%s\" button on the Filters tab.", 2302);
  auto* filters = dynamic_cast<FiltersPC*>(controller());
  FilterRule rule;
  if (filters == nullptr || !filters->editFilter(rule, true)) return;
  _rules.push_back(std::move(rule));
  showRules(static_cast<int>(_rules.size()) - 1);
  setModified(true);
}

void FiltersPage::editRule() {
  logAction("LM_0272\tUser pressed the \"%s\" button on the Filters tab.", 2303);
  const int row = selectedRow();
  auto* filters = dynamic_cast<FiltersPC*>(controller());
  if (row < 0 || filters == nullptr) return;
  FilterRule& rule = _rules.at(static_cast<std::size_t>(row));
  FilterRule edited = rule;
  if (!filters->editFilter(edited, false)) return;
  rule = std::move(edited);
  showRow(row);
  listView(kIdFilterList).ensureVisible(row);
  setModified(true);
}

void FiltersPage::deleteRule() {
  logAction("LM_0273\tUser pressed the \"%s\" button on the Filters tab.", 2304);
  const int row = selectedRow();
  if (row < 0 || controller() == nullptr) return;
  const std::u16string question =
      getString(4105) + u" " + _rules.at(static_cast<std::size_t>(row)).name + u" " + getString(4106);
  if (controller()->application().messageBoxText(question, ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
    return;
  _rules.erase(_rules.begin() + row);
  const int count = static_cast<int>(_rules.size());
  showRules(row < count ? row : count - 1);
  setFocus(kIdFilterList);
  setModified(true);
}

void FiltersPage::moveRule(int delta) {
  Log(qvlog::kLogInfo, delta < 0 ? "LM_0269\tUser pressed the \"tab-up\" button on the Filters tab."
                                 : "LM_0270\tUser pressed the \"tab-down\" button on the Filters tab.");
  const int row = selectedRow();
  const int target = row + delta;
  if (row < 0 || target < 0 || target >= static_cast<int>(_rules.size())) return;
  std::swap(_rules[static_cast<std::size_t>(row)], _rules[static_cast<std::size_t>(target)]);
  showRow(row);
  showRow(target);
  selectRow(target);
  setModified(true);
}

void FiltersPage::chooseDefault(bool forward) {
  if (_forwardByDefault != forward) setModified(true);
  _forwardByDefault = forward;
  if (forward) {
    logAction("LM_0274\tUser checked the \"%s\" radio button on the Filters tab.", 2317);
  } else {
    logAction("LM_0275\tUser checked the \"%s\" radio button on the Filters tab.", 2318);
  }
}

void FiltersPage::exportRules() {
  logAction("LM_0276\tUser pressed the \"%s\" button on the Filters tab.", 2319);
  ui::FileDialogRequest request;
  request.mode = ui::FileDialogRequest::Mode::Save;
  request.owner = hwnd();
  request.title = getString(2320);
  request.filter = getString(2323);
  request.defaultExtension = u"kfi";
  request.flags =
      ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY | ui::OFN_PATHMUSTEXIST | ui::OFN_NOCHANGEDIR;
  request.maxLength = kFileNameLimit;
  const std::optional<std::u16string> chosen = ui::chooseFile(request);
  if (!chosen) return;
  const std::optional<std::string> name = narrowFileName(*chosen);
  if (!name) {
    refuseFileName(*chosen);
    return;
  }
  int problem = 0;
  // A name that is something other than a file (a folder, a FIFO, a device)
  // is refused before anything is made: replacing it would take it away,
  // and writing into a FIFO would wait for a reader. A file the user may not
  // write stays, as it did when it was opened for writing in place.
  struct stat existing {};
  if (::stat(name->c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      problem = notAFileText(existing.st_mode);
    } else if (::access(name->c_str(), W_OK) != 0) {
      problem = kTextCannotOpen;
    }
  }
  // The whole file is made before anything is written, and replaces the old
  // one only once it is on disk: a failure leaves an existing file as it was.
  std::string bytes;
  if (problem == 0) {
    std::vector<std::uint8_t> blob;
    if (buildFilterBlob(&FiltersPage::enumerateRules, this, &keepBlob, &blob) != 0 ||
        saveFilterBlobToFile(blob.data(), static_cast<std::int32_t>(blob.size()), &appendToText, &bytes) !=
            0) {
      problem = 2326;
    }
  }
  if (problem == 0) {
    win::AtomicWriteOptions options;
    // As a file the C run time creates: an existing file keeps its
    // permissions, a new one gets 0666 less the umask; a link stays a link.
    options.newFileMode = 0666;
    options.followLink = true;
    if (const int error = win::WriteFileAtomically(*name, bytes, options); error != 0)
      problem = exportFailureText(error);
  }
  if (problem != 0) errorBox(problem);
  updateButtons();
}

void FiltersPage::importRules() {
  logAction("LM_0277\tUser pressed the \"%s\" button on the Filters tab.", 2321);
  ui::FileDialogRequest request;
  request.mode = ui::FileDialogRequest::Mode::Open;
  request.owner = hwnd();
  request.title = getString(2322);
  request.filter = getString(2323);
  // A bare name means the rules file it names, as the export writes it.
  request.defaultExtension = u"kfi";
  request.flags = ui::OFN_FILEMUSTEXIST | ui::OFN_PATHMUSTEXIST | ui::OFN_HIDEREADONLY | ui::OFN_NOCHANGEDIR;
  request.maxLength = kFileNameLimit;
  const std::optional<std::u16string> chosen = ui::chooseFile(request);
  if (!chosen) return;
  const std::optional<std::string> name = narrowFileName(*chosen);
  if (!name) {
    refuseFileName(*chosen);
    return;
  }
  int problem = kTextCannotOpen;
  File file = openRuleFile(*name, problem);
  if (!file) {
    errorBox(problem);
    return;
  }
  // The page takes the file's rules only when the whole file read.
  if (loadFilterBlobFromFile(&readFilterFile, file.get(), &loadIntoPage, this) != 0) {
    errorBox(2325);
    return;
  }
  setModified(true);
  if (!_rules.empty()) setFocus(kIdFilterList);
  updateButtons();
}

void FiltersPage::onCommand(int id, ui::UINT code) {
  if (code != ui::BN_CLICKED) {
    DesktopPage::onCommand(id, code);
    return;
  }
  switch (id) {
    case kIdFilterAdd:
      addRule();
      return;
    case kIdFilterEdit:
      editRule();
      return;
    case kIdFilterDelete:
      deleteRule();
      return;
    case kIdFilterUp:
      moveRule(-1);
      return;
    case kIdFilterDown:
      moveRule(1);
      return;
    case kIdForwardUnmatched:
      chooseDefault(true);
      return;
    case kIdKeepUnmatched:
      chooseDefault(false);
      return;
    case kIdFilterExport:
      exportRules();
      return;
    case kIdFilterImport:
      importRules();
      return;
    default:
      DesktopPage::onCommand(id, code);
  }
}

void FiltersPage::onNotify(ui::Notification& notification) {
  if (notification.controlId != kIdFilterList) return;
  if (notification.code == ui::NotifyCode::ItemChanged) {
    updateButtons();
    return;
  }
  if (notification.code != ui::NotifyCode::Click || notification.hit != ui::HitArea::StateIcon) return;
  const int row = notification.row;
  if (row < 0 || row >= static_cast<int>(_rules.size())) return;
  FilterRule& rule = _rules[static_cast<std::size_t>(row)];
  rule.status = !rule.status;
  (void)listView(kIdFilterList).setStateImage(row, rule.status ? 2 : 1);
  setModified(true);
  updateButtons();
}

}  // namespace qvconfig
