// The Filters page against the scripted server plug-in: rules, the blobs
// they make and the page under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "controllers/application_controller.h"
#include "pages/filters_page.h"

namespace qvtest {

using FilterBytes = std::vector<std::uint8_t>;

inline constexpr int kFiltersTab = 1;

inline qvconfig::FilterRule rule(const std::u16string& name, const std::u16string& subject,
                                 std::int32_t action = 1) {
  qvconfig::FilterRule r;
  EXPECT_EQ(r.set(name.c_str(), static_cast<int>(name.size()), nullptr, 0, nullptr, 0, subject.c_str(),
                  static_cast<int>(subject.size()), nullptr, 0, 0, 0, 0, action),
            0);
  return r;
}

struct RuleSet {
  std::vector<qvconfig::FilterRule> rules;
  bool forward = true;
};

inline int enumerateRuleSet(void* context, qvconfig::FilterRecordCallback add, void* cursor, bool* forward) {
  const auto& set = *static_cast<const RuleSet*>(context);
  for (const qvconfig::FilterRule& r : set.rules) {
    if (int result = r.deliver(add, cursor); result != 0) return result;
  }
  *forward = set.forward;
  return 0;
}

inline int keepBlob(void* context, const std::uint8_t* blob, int length) {
  static_cast<FilterBytes*>(context)->assign(blob, blob + length);
  return 0;
}

inline FilterBytes blobOf(const RuleSet& set) {
  FilterBytes blob;
  EXPECT_EQ(qvconfig::buildFilterBlob(&enumerateRuleSet, const_cast<RuleSet*>(&set), &keepBlob, &blob), 0);
  return blob;
}

class Filters : public AppTest {
 protected:
  Filters() {
    server().filtersBlob =
        blobOf({{rule(u"Boss", u"urgent"), rule(u"News", u"digest", 0), rule(u"Team", u"plan", 4)}, false});
  }
  qvconfig::FiltersPage& page() {
    return *static_cast<qvconfig::FiltersPage*>(controller().filtersPC().page());
  }
  ui::ListView& list() { return page().listView(qvconfig::kIdFilterList); }
  std::vector<std::u16string> names() {
    std::vector<std::u16string> shown;
    shown.reserve(static_cast<std::size_t>(list().itemCount()));
    for (int row = 0; row < list().itemCount(); ++row) shown.push_back(list().itemText(row, 0));
    return shown;
  }
  std::string file(const std::string& name) { return _folder.path() + name; }
  std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
};

}  // namespace qvtest
