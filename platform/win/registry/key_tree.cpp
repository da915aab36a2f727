/*
 * Holds one hive as a tree of keys and compares names in the folded form that foldName builds.
 * Sub-keys stay sorted by folded name. Lookup, insertion and removal therefore use a binary search
 * that also gives the insertion point. Values are searched linearly and keep the order in which
 * they were first set.
 */
#include "key_tree.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace win::registry {

std::u16string foldName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    // ASCII is upper-cased directly, other units go through ICU, and surrogate halves stay as they
    // are, so each unit folds on its own, e.g. U+00E9 to U+00C9.
    if (c < 0x80) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    } else if (c < 0xD800 || c > 0xDFFF) {
      // Only mappings that stay one unit wide, as the hive compares unit by unit.
      UChar32 upper = u_toupper(c);
      if (upper <= 0xFFFF) c = static_cast<char16_t>(upper);
    }
  }
  return out;
}

namespace {
// Valid only while keys is sorted by folded name, which ensureSubKey keeps by inserting at the
// position found here.
auto lowerBound(const std::vector<std::unique_ptr<Key>>& keys, const std::u16string& folded) {
  return std::lower_bound(
      keys.begin(), keys.end(), folded,
      [](const std::unique_ptr<Key>& k, const std::u16string& f) { return k->folded() < f; });
}

}  // namespace

Key* Key::findSubKey(std::u16string_view name) const {
  std::u16string folded = foldName(name);
  auto it = lowerBound(_subKeys, folded);
  return it != _subKeys.end() && (*it)->folded() == folded ? it->get() : nullptr;
}

Key& Key::ensureSubKey(std::u16string_view name, bool* created) {
  std::u16string folded = foldName(name);
  auto it = lowerBound(_subKeys, folded);
  if (it != _subKeys.end() && (*it)->folded() == folded) {
    if (created) *created = false;
    return **it;
  }
  if (created) *created = true;
  // The new key keeps the spelling given here; later lookups in any case find it.
  return **_subKeys.insert(it, std::make_unique<Key>(std::u16string(name)));
}

bool Key::removeSubKey(std::u16string_view name) {
  std::u16string folded = foldName(name);
  auto it = lowerBound(_subKeys, folded);
  if (it == _subKeys.end() || (*it)->folded() != folded) return false;
  _subKeys.erase(it);
  return true;
}

const Value* Key::findValue(std::u16string_view name) const {
  std::u16string folded = foldName(name);
  for (const Value& v : _values) {
    if (v.folded == folded) return &v;
  }
  return nullptr;
}

void Key::setValue(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  std::u16string folded = foldName(name);
  for (Value& v : _values) {
    if (v.folded == folded) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  _values.push_back(Value{std::u16string(name), std::move(folded), type, std::move(data)});
}

bool Key::removeValue(std::u16string_view name) {
  std::u16string folded = foldName(name);
  auto it = std::find_if(_values.begin(), _values.end(), [&](const Value& v) { return v.folded == folded; });
  if (it == _values.end()) return false;
  _values.erase(it);
  return true;
}

}  // namespace win::registry
