// The Filters page of the main property sheet: the user's mail filter rules.
#pragma once

#include <cstdint>
#include <vector>

#include "kvn/filter_blob.h"
#include "pages/desktop_page.h"

namespace qvconfig {

inline constexpr int kFiltersPageTemplate = 110;

class FiltersPage final : public DesktopPage {
 public:
  FiltersPage();

  // Replaces the rule list with the rules of a filter-set blob. The rules are
  // read into a new list that replaces the shown one only when the whole blob
  // read, so a bad blob leaves the list as it was; an empty blob is an empty
  // rule set. 0, or the reader's code (1 for a pointer that does not go
  // with the length).
  int loadFilterBlob(const std::uint8_t* blob, int length);

  [[nodiscard]] const std::vector<FilterRule>& rules() const { return _rules; }
  [[nodiscard]] bool forwardByDefault() const { return _forwardByDefault; }
  // A FilterEnumerator over the page: every rule in list order, then the default.
  static int enumerateRules(void* page, FilterRecordCallback add, void* cursor, bool* forwardByDefault);

 private:
  std::vector<FilterRule> _rules;
  bool _forwardByDefault = true;
};

}  // namespace qvconfig
