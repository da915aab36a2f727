#include "pages/filters_page.h"

namespace qvconfig {
namespace {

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

}  // namespace

FiltersPage::FiltersPage() : DesktopPage(ui::DialogTemplate(kFiltersPageTemplate, u"")) {}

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

}  // namespace qvconfig
