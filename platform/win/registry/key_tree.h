// The in-memory form of one hive: a tree of keys, each with its values.
// Names are looked up without regard to letter case (per UTF-16 unit, upper
// case, as the Windows registry compares them) and keep their first spelling.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace win::registry {

// The comparison form of a name.
std::u16string foldName(std::u16string_view name);

struct Value {
  std::u16string name;  // empty: the key's default value
  std::u16string folded;
  DWORD type = 0;
  std::vector<BYTE> data;
};

class Key {
 public:
  explicit Key(std::u16string name) : _name(std::move(name)), _folded(foldName(_name)) {}

  const std::u16string& name() const { return _name; }
  const std::u16string& folded() const { return _folded; }

  // Sub-keys, kept sorted by folded name so that enumeration is in name order.
  const std::vector<std::unique_ptr<Key>>& subKeys() const { return _subKeys; }
  Key* findSubKey(std::u16string_view name) const;
  // The sub-key of that name, made when missing; `created` tells which.
  Key& ensureSubKey(std::u16string_view name, bool* created = nullptr);
  bool removeSubKey(std::u16string_view name);

  // Values in the order they were first set.
  const std::vector<Value>& values() const { return _values; }
  const Value* findValue(std::u16string_view name) const;
  // Replaces the type and data of an existing value (keeping its spelling and
  // place) or appends a new one.
  void setValue(std::u16string_view name, DWORD type, std::vector<BYTE> data);
  bool removeValue(std::u16string_view name);

 private:
  std::u16string _name;
  std::u16string _folded;
  std::vector<std::unique_ptr<Key>> _subKeys;
  std::vector<Value> _values;
};

}  // namespace win::registry
