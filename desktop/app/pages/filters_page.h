// The Filters page of the main property sheet: the user's mail filter rules
// as an ordered list with a check box per rule, what happens to mail that no
// rule matches, and the export and import of the whole set as a filter file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvn/filter_blob.h"
#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kFiltersPageTemplate = 110;
inline constexpr int kIdFiltersTitle = 1012;
inline constexpr int kIdFilterList = 1013;
inline constexpr int kIdFilterUp = 1014;
inline constexpr int kIdFilterDown = 1015;
inline constexpr int kIdFilterAdd = 1016;
inline constexpr int kIdFilterEdit = 1017;
inline constexpr int kIdFilterDelete = 1018;
inline constexpr int kIdUnmatchedGroup = 1020;
inline constexpr int kIdForwardUnmatched = 1021;
inline constexpr int kIdKeepUnmatched = 1022;
inline constexpr int kIdFilterExport = 1023;
inline constexpr int kIdFilterImport = 1024;
inline constexpr int kFilterActionColumnWidth = 90;

// The label string of a rule's action in the list's second column.
[[nodiscard]] int filterActionLabel(std::int32_t action);

class FiltersPage final : public DesktopPage {
 public:
  FiltersPage();

  // Replaces the rule list with the rules of a filter-set blob. The rules are
  // read into a new list that replaces the shown one only when the whole blob
  // read, so a bad blob leaves the list as it was; an empty blob is an empty
  // rule set. 0, or the reader's code (1 for a pointer that does not go
  // with the length). Loading does not mark the page modified.
  int loadFilterBlob(const std::uint8_t* blob, int length);

  [[nodiscard]] const std::vector<FilterRule>& rules() const { return _rules; }
  [[nodiscard]] bool forwardByDefault() const { return _forwardByDefault; }
  // The rules came from the plug-in (or a file) and may be written back.
  [[nodiscard]] bool loaded() const { return _loaded; }
  void setLoaded(bool on) { _loaded = on; }
  // A FilterEnumerator over the page: every rule in list order, then the default.
  static int enumerateRules(void* page, FilterRecordCallback add, void* cursor, bool* forwardByDefault);
  void updateButtons();

  // The buttons' work (also reached through the controls).
  void addRule();
  void editRule();
  void deleteRule();
  void moveRule(int delta);
  void exportRules();
  void importRules();

 protected:
  bool onInitDialog() override;
  void onCommand(int id, ui::UINT code) override;
  void onNotify(ui::Notification& notification) override;

 private:
  void showRules(int rowToSelect);
  void showRow(int row);
  [[nodiscard]] int selectedRow() const;
  void selectRow(int row);
  void chooseDefault(bool forward);
  void errorBox(int textId);
  // The box for a chosen name the C run time cannot take (empty, too long,
  // or with a character the ANSI code page lacks).
  void refuseFileName(const std::u16string& chosen);

  std::vector<FilterRule> _rules;
  bool _forwardByDefault = true;
  bool _loaded = false;
};

}  // namespace qvconfig
