// Reads arbitrary bytes as a filter-set blob (from a filter file or the
// mail system). A blob that passes validation must read without error, and
// writing its rules again must give a valid blob that reads back to the same
// rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kvn/filter_blob.h"

extern "C" void Log(int, const char*, ...) {}

namespace {

struct Rules {
  std::vector<qvconfig::FilterRule> rules;
  bool forward = false;
};

int collect(void* context, std::uint8_t status, const char16_t* name, int nameLength, const char16_t* from,
            int fromLength, const char16_t* sendTo, int sendToLength, const char16_t* subject,
            int subjectLength, const char16_t* body, int bodyLength, std::uint32_t types,
            std::int32_t importance, std::int32_t mood, std::int32_t action) {
  auto* rules = static_cast<Rules*>(context);
  qvconfig::FilterRule rule;
  rule.status = status != 0;
  // A name that is only the UTF-8 marker reads as empty, which a rule
  // refuses; the Filters page stops its load the same way.
  const int result = rule.set(name, nameLength, from, fromLength, sendTo, sendToLength, subject,
                              subjectLength, body, bodyLength, types, importance, mood, action);
  if (result == 0) rules->rules.push_back(rule);
  return result;
}

int enumerate(void* context, qvconfig::FilterRecordCallback add, void* cursor, bool* forwardByDefault) {
  auto* rules = static_cast<Rules*>(context);
  *forwardByDefault = rules->forward;
  for (const auto& rule : rules->rules) {
    if (const int result = rule.deliver(add, cursor); result != 0) return result;
  }
  return 0;
}

int reread(void* context, const std::uint8_t* blob, int length) {
  auto* again = static_cast<Rules*>(context);
  if (!qvconfig::validateFilterBlob(blob, length)) std::abort();
  return qvconfig::readFilterBlob(blob, length, &collect, again, &again->forward);
}

bool same(const qvconfig::FilterRule& a, const qvconfig::FilterRule& b) {
  return a.status == b.status && a.name == b.name && a.fromAddresses == b.fromAddresses &&
         a.sendToAddresses == b.sendToAddresses && a.subjectText == b.subjectText &&
         a.bodyText == b.bodyText && a.recipientTypes == b.recipientTypes && a.importance == b.importance &&
         a.moodStamp == b.moodStamp && a.action == b.action;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x20000) return 0;
  const auto length = static_cast<std::int32_t>(size);
  (void)qvconfig::filterFieldSize(length, size >= 4 ? data : nullptr);
  Rules rules;
  const int result = qvconfig::readFilterBlob(data, length, &collect, &rules, &rules.forward);
  const bool valid = qvconfig::validateFilterBlob(data, length);
  if (result == 0 && !valid) std::abort();
  if (!valid && size > 0 && result != qvconfig::kFilterInvalid) std::abort();
  if (result != 0) return 0;

  // Texts that came in as ill-formed UTF-8 or with blank-only names may not
  // be writable again; a rule the writer refuses is fine, a different rule
  // read back is not.
  Rules again;
  if (qvconfig::buildFilterBlob(&enumerate, &rules, &reread, &again) != 0) return 0;
  if (again.forward != rules.forward || again.rules.size() != rules.rules.size()) std::abort();
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    if (!same(rules.rules[i], again.rules[i])) std::abort();
  }
  return 0;
}
