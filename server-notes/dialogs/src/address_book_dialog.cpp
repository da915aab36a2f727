/*
 * Runs a modal picker over an AddressBook: a combo of books, a virtual entry list whose rows are
 * read from the book only when shown, a search field, and a list of chosen entries mirrored in a
 * caller's vector. Changing the book or the name format reselects the book and resets the list.
 * The properties button shows a two-page property sheet built from the book's current entry.
 * pickAddressesFromDirectory opens the picker for the server named in the registry and passes each
 * chosen entry's internet address to a callback.
 */
#include "qvnotes/address_book_dialog.h"

#include <algorithm>
#include <utility>

#include "dialog_text.h"
#include "kvn/show_help.h"
#include "qvnotes/dialog_ids.h"
#include "qvnotes/notes_local_settings.h"
#include "qvnotes/session_entry.h"
#include "ui/dialog.h"
#include "win/registry.h"

namespace qvnotes {

namespace {

using ui::ControlKind;
namespace Style = ui::Style;

constexpr const char* kSlowLoadValue = "NABSlowLoad";

// The counting mode kept in the registry; -1 when missing or not a number.
int slowLoadMode() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return kCountBySize;
  win::DWORD type = 0;
  win::DWORD value = 0;
  win::DWORD size = sizeof value;
  win::LONG status =
      win::RegQueryValueExA(key, kSlowLoadValue, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size);
  win::RegCloseKey(key);
  if (status != win::ERROR_SUCCESS || type != win::REG_DWORD || size != sizeof value) return kCountBySize;
  return static_cast<int>(value);
}

// The server named in the registry when it is non-empty text.
std::string configuredServer() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return {};
  win::DWORD type = 0;
  win::DWORD size = 0;
  std::string server;
  if (win::RegQueryValueExA(key, "NotesServer", nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS &&
      size > 0 && type == win::REG_SZ) {
    std::string bytes(size, '\0');
    if (win::RegQueryValueExA(key, "NotesServer", nullptr, &type, reinterpret_cast<win::BYTE*>(bytes.data()),
                              &size) == win::ERROR_SUCCESS) {
      // Taking c_str cuts at the first NUL, dropping the terminator counted in size.
      server = bytes.c_str();
    }
  }
  win::RegCloseKey(key);
  return server;
}

// One page of the entry property sheet: labels with their locale texts and
// read-only fields filled from the book's current entry.
struct PageField {
  int id;
  std::vector<const char*> names;  // several: one per line
};
struct PageLayout {
  int templateId;
  unsigned titleId;
  // Pairs of control ID and locale text ID.
  std::vector<std::pair<int, unsigned>> labels;
  std::vector<PageField> fields;
};

const PageLayout kPersonNames{ids::kPersonNamesPage,
                              ids::kPersonNamesTitle,
                              {{1043, 2601},
                               {1044, 2602},
                               {1046, 2603},
                               {1048, 2604},
                               {1050, 2605},
                               {1052, 2606},
                               {1054, 2607},
                               {1056, 2608}},
                              {{1045, {"FirstName"}},
                               {1047, {"LastName"}},
                               {1049, {"DisplayName"}},
                               {1051, {"FullName"}},
                               {1053, {"Title"}},
                               {1055, {"CompanyName"}},
                               {1057, {"InternetAddress"}}}};
const PageLayout kPersonOffice{ids::kPersonOfficePage,
                               ids::kPersonOfficeTitle,
                               {{1058, 2701},
                                {1059, 2702},
                                {1061, 2703},
                                {1063, 2704},
                                {1065, 2705},
                                {1067, 2706},
                                {1069, 2707},
                                {1071, 2708},
                                {1073, 2709},
                                {1075, 2710},
                                {1077, 2711}},
                               {{1060, {"PhoneNumber"}},
                                {1062, {"OfficePhoneNumber"}},
                                {1064, {"CellPhoneNumber"}},
                                {1066, {"OfficeFAXPhoneNumber"}},
                                {1068, {"StreetAddress1", "StreetAddress2"}},
                                {1070, {"OfficeCity"}},
                                {1072, {"OfficeState"}},
                                {1074, {"OfficeCountry"}},
                                {1076, {"OfficeZIP"}},
                                {1078, {"Comment"}}}};
const PageLayout kGroupName{ids::kGroupNamePage,
                            ids::kGroupNameTitle,
                            {{1037, 2401}, {1039, 2402}},
                            {{1038, {"DisplayName"}}, {1040, {"InternetAddress"}}}};
const PageLayout kGroupMembers{
    ids::kGroupMembersPage, ids::kGroupMembersTitle, {{1041, 2501}}, {{1042, {"Members"}}}};

// Every field is read-only; it is made multi-line when it joins several names, and for the members
// and comment fields.
ui::DialogTemplate pageTemplate(const PageLayout& layout) {
  ui::DialogTemplate t(layout.templateId, u"", 300, 260);
  for (const auto& [id, text] : layout.labels) t.add(ControlKind::Static, id);
  for (const auto& field : layout.fields) {
    std::uint32_t style =
        Style::ReadOnly |
        (field.names.size() > 1 || field.id == 1042 || field.id == 1078 ? Style::MultiLine : Style::None);
    t.add(ControlKind::Edit, field.id, u"", style);
  }
  return t;
}

// Holds references to its layout and book, so both must outlive the page; the layouts are static
// and the book is the picker's member.
class EntryPage : public ui::PropertyPage {
 public:
  EntryPage(const PageLayout& layout, const AddressBook& book, win::HMODULE locale)
      : ui::PropertyPage(pageTemplate(layout)), _layout(layout), _book(book), _locale(locale) {}

 protected:
  bool onInitDialog() override {
    for (const auto& [id, text] : _layout.labels) setItemText(id, dialogs::localeText(_locale, text));
    for (const auto& field : _layout.fields) {
      std::string value;
      for (const char* name : field.names) {
        std::string part;
        _book.getField(name, &part);
        // A CRLF goes before every name after the first, even when the first was empty. Example:
        // street "1 Main" and "" give "1 Main\r\n".
        if (!value.empty() || name != field.names.front()) value += "\r\n";
        value += part;
      }
      setItemText(field.id, dialogs::toWide(value));
    }
    return true;
  }

 private:
  const PageLayout& _layout;
  const AddressBook& _book;
  win::HMODULE _locale;
};

// The entry list is owner-data, so its rows are supplied through GetDispInfo notices.
ui::DialogTemplate pickerTemplate() {
  ui::DialogTemplate t(ids::kAddressBookDialog, u"", 460, 380);
  t.add(ControlKind::Static, ids::kBookLabel)
      .add(ControlKind::ComboBox, ids::kBook)
      .add(ControlKind::Static, ids::kFormatLabel)
      .add(ControlKind::ComboBox, ids::kFormat)
      .add(ControlKind::Static, ids::kSearchLabel)
      .add(ControlKind::Edit, ids::kSearch)
      // Typed characters never reach the list's own search: letters go to
      // the search field instead.
      .add(ControlKind::ListView, ids::kEntries, u"", Style::OwnerData | Style::NoHeader | Style::NoTypeAhead,
           win::RECT{10, 80, 270, 320})
      .add(ControlKind::Button, ids::kProperties)
      .add(ControlKind::Button, ids::kAdd)
      .add(ControlKind::ListView, ids::kChosen, u"", Style::NoHeader, win::RECT{290, 80, 450, 320})
      .add(ControlKind::Button, ids::kRemove)
      .add(ControlKind::Button, ids::kRemoveAll)
      .add(ControlKind::Button, ids::kOk, u"", Style::DefaultButton)
      .add(ControlKind::Button, ids::kCancel)
      .add(ControlKind::Button, ids::kHelp);
  return t;
}

}  // namespace

// Groups always show their full name. For Ann Lee, first-last gives "Ann Lee", and last-first,
// also used for any unknown format, gives "Lee, Ann".
std::string entryRowText(const DirectoryEntry& entry, bool isGroup, int format) {
  if (format == kFormatFullName || isGroup) return entry.fullName;
  if (format == kFormatFirstLast) return entry.firstName + " " + entry.lastName;
  return entry.lastName + ", " + entry.firstName;
}

class AddressBookDialog::Window : public ui::Dialog {
 public:
  Window(win::HMODULE module, win::HMODULE locale, win::HWND parent, std::string serverName,
         std::vector<DirectoryEntry>* chosen)
      : ui::Dialog(pickerTemplate()),
        _module(module),
        _locale(locale),
        _parent(parent),
        _book(std::move(serverName)),
        _chosen(chosen) {
    // Starts from an empty chosen list, so entries from an earlier run never carry over.
    if (_chosen != nullptr) _chosen->clear();
  }

  int run() { return static_cast<int>(runModal(_parent)); }
  void clearChosen() {
    if (_chosen != nullptr) _chosen->clear();
    _cache.clear();
  }

 protected:
  bool onInitDialog() override {
    setCaption(text(ids::kPickerTitle));
    const std::pair<int, unsigned> labels[] = {
        {ids::kBookLabel, 2301},     {ids::kFormatLabel, 2302}, {ids::kSearchLabel, 2306},
        {ids::kProperties, 2307},    {ids::kAdd, 2308},         {ids::kRemove, 2309},
        {ids::kRemoveAll, 2310},     {ids::kOk, ids::kOkText},  {ids::kCancel, ids::kCancelText},
        {ids::kHelp, ids::kHelpText}};
    for (const auto& [id, textId] : labels) setItemText(id, text(textId));
    listView(ids::kEntries).insertColumn(0, u"", 260);
    listView(ids::kChosen).insertColumn(0, u"", 160);
    ui::ComboBox& format = comboBox(ids::kFormat);
    for (unsigned id : {ids::kFormatFirstLast, ids::kFormatLastFirst, ids::kFormatFullName})
      format.addString(text(id));
    // First-last is the starting format.
    format.setCurSel(kFormatFirstLast);
    // With no books, or when the first book will not open, the entry list stays empty.
    if (_book.loadAddressBooks() && _book.getBookCount() > 0) {
      ui::ComboBox& books = comboBox(ids::kBook);
      for (int i = 0; i < _book.getBookCount(); ++i) books.addString(dialogs::toWide(_book.getBookTitle(i)));
      if (_book.selectBook(0)) {
        books.setCurSel(0);
        fillEntries();
      }
    }
    return true;
  }

  void onCommand(int id, ui::UINT code) override {
    switch (id) {
      case ids::kBook:
      case ids::kFormat:
        // A format change also reselects the current book so the list is reset and every row is
        // drawn again in the new format.
        if (code == ui::CBN_SELCHANGE) {
          applyFormat();
          if (_book.selectBook(comboBox(ids::kBook).curSel())) fillEntries();
        }
        return;
      case ids::kSearch:
        if (code == ui::EN_CHANGE) search();
        return;
      case ids::kAdd:
        if (code == ui::BN_CLICKED) addSelected();
        return;
      case ids::kRemove:
        if (code == ui::BN_CLICKED) removeSelected();
        return;
      case ids::kRemoveAll:
        if (code == ui::BN_CLICKED) removeAll();
        return;
      case ids::kProperties:
        if (code == ui::BN_CLICKED) showProperties();
        return;
      case ids::kHelp:
        if (code == ui::BN_CLICKED) kvn::showHelp(hwnd(), _module, ids::kHelpFile, ids::kPickerHelpTopic);
        return;
      default:
        ui::Dialog::onCommand(id, code);
    }
  }

  void onOK() override { endDialog(1); }
  // Cancel empties the caller's list, so nothing is reported; OK keeps it.
  void onCancel() override {
    clearChosen();
    endDialog(0);
  }

  void onNotify(ui::Notification& n) override {
    // Only the entry list's notices are handled; others are ignored.
    if (n.controlId != ids::kEntries) return;
    switch (n.code) {
      case ui::NotifyCode::GetDispInfo:
        rowText(n);
        return;
      case ui::NotifyCode::KeyDown:
        typeAhead(n.key);
        return;
      case ui::NotifyCode::FindItem:
        n.result = -1;  // the search field does the finding
        return;
      default:
        return;
    }
  }

 private:
  [[nodiscard]] std::u16string text(unsigned id) const { return dialogs::localeText(_locale, id); }
  [[nodiscard]] int format() const { return comboBox(ids::kFormat).curSel(); }

  // The search field is disabled in last-first format; typeAhead also does nothing then.
  void applyFormat() { enableItem(ids::kSearch, format() != kFormatLastFirst); }

  void fillEntries() {
    ui::ListView& list = listView(ids::kEntries);
    list.deleteAllItems();
    _cache.clear();
    // The count is clamped to the largest int before it becomes the virtual item count.
    auto count = static_cast<int>(std::min<notes::DWORD>(_book.getEntryCount(slowLoadMode()), 0x7FFFFFFF));
    list.setVirtualItemCount(count);
    _cache.assign(static_cast<std::size_t>(count), std::string());
    // Kept so search can turn a row difference into a pixel scroll.
    _rowHeight = list.rowHeight();
  }

  // Each displayed row reads its note again from the book, which also replaces the book's current
  // entry; a failed read leaves the row's notice unfilled.
  void rowText(ui::Notification& n) {
    bool group = false;
    if (_book.readEntry(n.row, &group) == 0) return;
    std::string row = entryRowText(_book.currentEntry(), group, format());
    if (n.row >= 0 && static_cast<std::size_t>(n.row) < _cache.size())
      _cache[static_cast<std::size_t>(n.row)] = row;
    n.image = group ? ids::kGroupImage : ids::kPersonImage;
    n.text = dialogs::toWide(row);
    n.storeText = true;
  }

  void typeAhead(ui::UINT key) {
    // Only the keys A to Z move to the search field, and it is set to that one letter.
    if (format() == kFormatLastFirst || key < 'A' || key > 'Z') return;
    setFocus(ids::kSearch);
    edit(ids::kSearch).setText(std::u16string(1, static_cast<char16_t>(key)));
  }

  // Scrolls the found row to the top. Example: found row 40, top row 10 and a 16-pixel row give a
  // scroll of 480. No match gives row 0, which scrolls back to the top.
  void search() {
    ui::ListView& list = listView(ids::kEntries);
    int index = _book.findIndexByName(dialogs::toNative(itemText(ids::kSearch)));
    list.scroll(_rowHeight * (index - list.topIndex()));
  }

  // Each selected row is read again and appended to both the chosen list and the vector, so the
  // two stay in the same order. Picking a row twice adds it twice.
  void addSelected() {
    ui::ListView& chosenList = listView(ids::kChosen);
    for (int row : listView(ids::kEntries).selectedRows()) {
      bool group = false;
      if (_book.readEntry(row, &group) == 0) continue;
      std::string rowText = entryRowText(_book.currentEntry(), group, format());
      if (static_cast<std::size_t>(row) < _cache.size()) _cache[static_cast<std::size_t>(row)] = rowText;
      chosenList.insertItem(chosenList.itemCount(), dialogs::toWide(rowText), ids::kChosenImage);
      DirectoryEntry picked;
      // Copies through the field-name list, so fields without a name, such as the address copies,
      // stay empty in the picked entry.
      for (const auto& name : directoryFieldNames()) {
        const std::string* value = _book.currentEntry().field(name);
        if (std::string* target = picked.field(name); target != nullptr && value != nullptr) *target = *value;
      }
      if (_chosen != nullptr) _chosen->push_back(std::move(picked));
    }
  }

  void removeSelected() {
    ui::ListView& chosenList = listView(ids::kChosen);
    std::vector<int> rows = chosenList.selectedRows();
    // Deleting from the highest row down keeps the lower indexes valid. Rows 1 and 3 are removed
    // as 3, then 1.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
      chosenList.deleteItem(row);
      if (_chosen != nullptr && static_cast<std::size_t>(row) < _chosen->size())
        _chosen->erase(_chosen->begin() + row);
    }
  }

  void removeAll() {
    listView(ids::kChosen).deleteAllItems();
    if (_chosen != nullptr) _chosen->clear();
  }

  // Uses the first selected row only; the pages read the book's current entry, which readEntry has
  // just set.
  void showProperties() {
    int row = listView(ids::kEntries).firstSelected();
    bool group = false;
    if (row < 0 || _book.readEntry(row, &group) == 0) return;
    ui::PropertySheet sheet(dialogs::toWide(_book.currentEntry().displayName),
                            ui::PropertySheet::Buttons::OkCancel);
    sheet.setIcon(group ? ids::kGroupIconResource : ids::kPersonIconResource);
    // The pages are locals that outlive the sheet's modal run.
    EntryPage first(group ? kGroupName : kPersonNames, _book, _locale);
    EntryPage second(group ? kGroupMembers : kPersonOffice, _book, _locale);
    sheet.addPage(first, text(group ? ids::kGroupNameTitle : ids::kPersonNamesTitle));
    sheet.addPage(second, text(group ? ids::kGroupMembersTitle : ids::kPersonOfficeTitle));
    sheet.runModal(hwnd());
  }

  win::HMODULE _module;
  win::HMODULE _locale;
  win::HWND _parent;
  AddressBook _book;
  std::vector<DirectoryEntry>* _chosen;
  std::vector<std::string> _cache;  // the last text of each row
  int _rowHeight = ui::ListView::kRowHeight;
};

AddressBookDialog::AddressBookDialog(win::HMODULE module, win::HMODULE locale, win::HWND parent,
                                     std::string serverName, std::vector<DirectoryEntry>* chosen)
    : _window(std::make_unique<Window>(module, locale, parent, std::move(serverName), chosen)) {}

// Empties the caller's list on destruction, whatever button closed the dialog.
AddressBookDialog::~AddressBookDialog() { _window->clearChosen(); }

int AddressBookDialog::showAddressBookDialog() { return _window->run(); }

// Returns -1 for a null parent or callback. Otherwise the callbacks run after the dialog is gone,
// stopping at the first non-zero result, which is returned; 0 when all succeed or nothing was
// picked.
int pickAddressesFromDirectory(win::HWND parent, kvn::TextCallback callback, void* context) {
  if (parent == nullptr || callback == nullptr) return -1;
  std::vector<DirectoryEntry> picked;
  {
    std::vector<DirectoryEntry> chosen;
    AddressBookDialog dialog(pluginModule(), localeModule(), parent, configuredServer(), &chosen);
    // The return code is not checked: a cancel leaves the list empty, so no callback runs.
    dialog.showAddressBookDialog();
    // The dialog empties the list when it goes: keep what was picked first.
    picked = chosen;
  }
  for (const auto& entry : picked) {
    if (int result = callback(context, entry.internetAddress.c_str()); result != 0) return result;
  }
  return 0;
}

}  // namespace qvnotes
