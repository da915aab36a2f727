// The relay routing table text and its encoding in the service records.
#include <algorithm>
#include <optional>

#include "kvn/transaction_data.h"
#include "kvn/tree_encoder.h"
#include "xml_text.h"

namespace kvn {
namespace {

// Reads one group of the form id:["name",]a.b.c.d:port:flags[,...]/suffix) from just after its
// '('. It keeps its own position in the text it shares with parseRoutingTable.
class GroupParser {
 public:
  GroupParser(std::string_view text, std::size_t pos) : _text(text), _pos(pos) {}

  // Parses one group after its '('. nullopt for a group that is malformed
  // or writes nothing; position() is then where the failure was found.
  std::optional<RoutingGroup> parse() {
    RoutingGroup group;
    std::size_t used = 0;
    group.id = xml::parseUnsigned32(_text.substr(_pos), 0, &used);
    _pos += used;
    if (!take(':')) return std::nullopt;
    // The id is checked here but enforced only after the ')' is found, so a group whose low byte
    // is outside 0x30..0x3F is still closed and skipped cleanly. For example, 0x135 passes and
    // 0x140 does not.
    const bool validId = (group.id & 0xFFu) >= 0x30 && (group.id & 0xFFu) <= 0x3F;
    if (peek() == '"') {
      const std::size_t close = _text.find('"', _pos + 1);
      // A quoted name must be non-empty and followed by a comma. No escapes are read, so the next
      // quote ends the name.
      if (close == std::string_view::npos || close == _pos + 1) return std::nullopt;
      group.name.assign(_text.substr(_pos + 1, close - _pos - 1));
      _pos = close + 1;
      if (!take(',')) return std::nullopt;
    }
    if (peek() != '/') {
      for (;;) {
        std::optional<RoutingEntry> entry = parseEntry();
        if (!entry) return std::nullopt;
        // Entries past kMaxEntries are still parsed for syntax but are dropped.
        if (group.entries.size() < RoutingGroup::kMaxEntries) group.entries.push_back(*entry);
        if (take(',')) continue;
        if (peek() == '/') break;
        return std::nullopt;
      }
    }
    // Reached only with peek() == '/', either before any entry or after the loop's break.
    ++_pos;  // the '/'
    const std::size_t close = _text.find(')', _pos);
    if (close == std::string_view::npos) return std::nullopt;
    group.suffix.assign(_text.substr(_pos, close - _pos));
    _pos = close + 1;
    _closed = true;
    // These failures come after _closed is set, so parseRoutingTable resumes right after this ')'.
    if (!validId || group.entries.empty() || group.suffix.empty()) return std::nullopt;
    return group;
  }

  [[nodiscard]] std::size_t position() const { return _pos; }
  // Whether the group's ')' has been read.
  [[nodiscard]] bool closed() const { return _closed; }

 private:
  [[nodiscard]] char peek() const { return _pos < _text.size() ? _text[_pos] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++_pos;
    return true;
  }

  // Decimal digits only; at least one. Saturates instead of wrapping so
  // that an overlong number can never pass a range check.
  std::optional<std::uint64_t> number() {
    const std::size_t start = _pos;
    std::uint64_t value = 0;
    while (_pos < _text.size() && _text[_pos] >= '0' && _text[_pos] <= '9') {
      // The cap at 2^32 keeps value * 10 from overflowing 64 bits and stays above every limit this
      // parser checks.
      value =
          std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(_text[_pos] - '0'), 0xFFFFFFFFull + 1);
      ++_pos;
    }
    if (_pos == start) return std::nullopt;
    return value;
  }

  std::optional<RoutingEntry> parseEntry() {
    RoutingEntry entry;
    for (int part = 0; part < 4; ++part) {
      const std::optional<std::uint64_t> value = number();
      if (!value || *value > 255 || !take(part < 3 ? '.' : ':')) return std::nullopt;
      entry.address = (entry.address << 8) | static_cast<std::uint32_t>(*value);
    }
    const std::optional<std::uint64_t> port = number();
    if (!port || *port > 65535 || !take(':')) return std::nullopt;
    entry.port = static_cast<std::uint16_t>(*port);
    const std::optional<std::uint64_t> flags = number();
    if (!flags) return std::nullopt;
    // Flags wider than 16 bits are masked rather than refused: 65537 becomes 1.
    entry.flags = static_cast<std::uint16_t>(*flags & 0xFFFFu);
    return entry;
  }

  std::string_view _text;
  std::size_t _pos;
  bool _closed = false;
};

}  // namespace

std::vector<RoutingGroup> parseRoutingTable(std::string_view text) {
  std::vector<RoutingGroup> groups;
  std::size_t pos = 0;
  // Groups must follow each other directly. Any byte other than '(' at a group boundary ends the
  // table, and so does a failed group with no later ')'.
  while (pos < text.size() && text[pos] == '(') {
    GroupParser parser(text, pos + 1);
    std::optional<RoutingGroup> group = parser.parse();
    if (group) {
      groups.push_back(std::move(*group));
      pos = parser.position();
      continue;
    }
    // Skip the rest of a group that writes nothing, up to its ')'.
    if (parser.closed()) {
      pos = parser.position();
      continue;
    }
    // A group that failed before its ')' is skipped by scanning for the next ')' from the point
    // where the failure was found.
    const std::size_t close = text.find(')', parser.position());
    if (close == std::string_view::npos) break;
    pos = close + 1;
  }
  return groups;
}

std::vector<std::uint8_t> encodeRoutingTable(const std::vector<RoutingGroup>& groups) {
  TREE_ENCODER encoder;
  // Layout: 0x30, then for each group a 0x40 branch. That branch holds the id, the optional name,
  // the suffix, a 0x10 branch with the count and the addresses, and a 0x14 branch with the count
  // and the port and flag pairs. A closing 0x00 follows the last group.
  bool ok = encoder.addU8(0x30);
  for (const RoutingGroup& group : groups) {
    // The count is capped at kMaxEntries, and both entry branches write exactly n entries to match
    // it.
    const auto n =
        static_cast<std::uint8_t>(std::min<std::size_t>(group.entries.size(), RoutingGroup::kMaxEntries));
    ok = ok && encoder.beginTypedBranch(0x40) && encoder.addTypedU32(0x20, group.id);
    if (!group.name.empty()) ok = ok && encoder.addTypedString(0x02, true, group.name.c_str(), -1);
    ok = ok && encoder.addTypedString(0x12, true, group.suffix.c_str(), -1);
    ok = ok && encoder.beginTypedBranch(0x10) && encoder.addU8(n);
    for (std::uint8_t i = 0; ok && i < n; ++i) ok = encoder.addU32(group.entries[i].address);
    ok = ok && encoder.endBranch() && encoder.beginTypedBranch(0x14) && encoder.addU8(n);
    for (std::uint8_t i = 0; ok && i < n; ++i) {
      ok = encoder.addU16(group.entries[i].port) && encoder.addU16(group.entries[i].flags);
    }
    ok = ok && encoder.endBranch() && encoder.endBranch();
  }
  // Any encoder failure clears ok, so the result is an empty vector rather than a partial
  // encoding.
  ok = ok && encoder.addU8(0x00);
  int size = 0;
  const std::uint8_t* bytes = ok ? encoder.getBuffer(size) : nullptr;
  if (bytes == nullptr) return {};
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace kvn
