/*
 * Keeps one folder's normal or associated message rows for tables and brings them up to date on
 * demand. update reads every row again through readWhole when another connection changed the file
 * or a write was lost; otherwise it rereads only the ids queued in _pending, and reread places or
 * drops each one. place and drop keep _rows, _order and _where aligned index for index, and keep
 * every built property index in step through indexRow. candidates answers a restriction from those
 * indexes, which indexOf builds for a property on first use with keys from keyOf.
 */
#include "contents.h"

#include <algorithm>

namespace mapi::detail {
namespace {

// A value's index key: equal keys for every two values an equality or
// full-string restriction can find equal (texts without regard to case);
// nullopt for values no index keeps.
std::optional<std::string> keyOf(const Value& value) {
  // The leading letter keeps a number, a binary and a text apart even when their bytes agree; the
  // three number types share 'n' and the raw bytes of value.number.
  std::string key;
  switch (value.type()) {
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_SYSTIME:
      key.push_back('n');
      key.append(reinterpret_cast<const char*>(&value.number), sizeof value.number);
      return key;
    case PT_BINARY:
      key.push_back('b');
      key.append(value.bytes.begin(), value.bytes.end());
      return key;
    case PT_STRING8:
    case PT_UNICODE: {
      const std::u16string lower = lowerCase(value.text);
      key.push_back('t');
      key.append(reinterpret_cast<const char*>(lower.data()), lower.size() * sizeof(char16_t));
      return key;
    }
    default:
      // Multi-valued and other types get no key, so indexRow and indexOf leave such values out and
      // narrowest skips a condition on one.
      return std::nullopt;
  }
}

// Whether a restriction matches only rows whose value has its value's key.
bool answeredByKey(const Condition& c) {
  if (!c.value) return false;
  if (c.type == RES_PROPERTY) return c.op == RELOP_EQ;
  // Only the low 16 bits of a content restriction choose full string, substring or prefix; the
  // high bits, such as FL_IGNORECASE, only modify the match, so any full-string match counts.
  if (c.type == RES_CONTENT) return (c.op & 0xFFFF) == FL_FULLSTRING;
  return false;
}

}  // namespace

HRESULT ContentsCache::update(std::uint64_t* version) {
  // Others' changes cannot show while the state held is the one last asked in.
  const std::optional<std::uint64_t> held = _box.db().heldState();
  // Within one held state the other connections' count cannot move, so the answer kept in _other
  // is reused; with no state held it is asked every time.
  if (!held || held != _otherAskedIn) {
    if (HRESULT hr = _box.otherChanges(&_other)) return hr;
    _otherAskedIn = held;
  }
  const std::int64_t other = _other;
  // A count that differs from the one recorded at the last settled whole read means another
  // connection wrote, and no pending list covers that.
  if (other != _seenOtherChanges) _whole = true;
  // Inside a save what is read may yet be rolled back: it is read again
  // once the save is over. (Held saves that are lost later say so: lost().)
  const bool settled = !_box.db().inSave();
  const ReadTransaction batch(_box.db());
  if (_whole) {
    if (HRESULT hr = readWhole()) return hr;
    // Inside a save _whole stays set and the count stays unrecorded, so updates keep reading
    // everything until one runs outside a save.
    if (settled) {
      _whole = false;
      _seenOtherChanges = other;
    }
    ++_version;
  } else if (!_pending.empty()) {
    _changed = false;
    for (std::int64_t id : _pending) {
      if (HRESULT hr = reread(id)) return hr;
    }
    if (settled) _pending.clear();
    // place sets _changed for any row it stores, even one equal to the old, so the version moves
    // whenever a pending id still belongs here or one that left was cached.
    if (_changed) ++_version;
  }
  *version = _version;
  return S_OK;
}

HRESULT ContentsCache::readWhole() {
  // The new rows and order are built apart and moved in only after every row was read, so a
  // failure leaves the old rows, indexes and _where as they were.
  std::vector<ObjectRow> objects;
  if (HRESULT hr = _box.children(_folder, Kind::Message, &objects)) return hr;
  std::vector<PackedRow> rows;
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  for (const ObjectRow& object : objects) {
    if (((object.flags & kAssociated) != 0) != _associated) continue;
    if (HRESULT hr = rowOf(object, &rows.emplace_back())) return hr;
    order.emplace_back(object.position, object.id);
  }
  _rows = std::move(rows);
  _order = std::move(order);
  _where.clear();
  renumberFrom(0);
  _pending.clear();
  _indexes.clear();  // made again when next asked for
  return S_OK;
}

HRESULT ContentsCache::reread(std::int64_t id) {
  std::optional<ObjectRow> object;
  if (HRESULT hr = _box.object(id, &object)) return hr;
  // A deleted object, one moved to another folder, or one whose associated flag flipped no longer
  // belongs; drop does nothing when its id was never cached.
  const bool belongs = object && object->kind == Kind::Message && object->parent == _folder &&
                       ((object->flags & kAssociated) != 0) == _associated;
  if (!belongs) {
    drop(id);
    return S_OK;
  }
  PackedRow row;
  if (HRESULT hr = rowOf(*object, &row)) return hr;
  place(*object, std::move(row));
  return S_OK;
}

void ContentsCache::saved(const ObjectRow& object, const PropMap& row) {
  // Only a message waiting in _pending is taken, and only when no whole read is due, since a whole
  // read would replace it anyway.
  if (_whole || object.kind != Kind::Message || _pending.count(object.id) == 0) return;
  _changed = false;
  place(object, PackedRow(row));
  _pending.erase(object.id);
  if (_changed) ++_version;
}

const PropMap& ContentsCache::row(std::size_t i, const std::vector<ULONG>* ids, PropMap* scratch) const {
  scratch->clear();
  _rows[i].unpack(ids, scratch);
  return *scratch;
}

HRESULT ContentsCache::rowOf(const ObjectRow& object, PackedRow* row) {
  bool hasAttach = false;
  if (HRESULT hr = _box.hasChildren(object.id, Kind::Attachment, &hasAttach)) return hr;
  PropMap computed;
  if (HRESULT hr = messageProps(_box, object, false, &computed, hasAttach)) return hr;
  return _box.packedProps(object.id, computed, row);
}

void ContentsCache::place(const ObjectRow& object, PackedRow row) {
  const std::pair<std::int64_t, std::int64_t> key{object.position, object.id};
  auto found = _where.find(object.id);
  _changed = true;
  // Same id at the same (position, id): the row is swapped in place, its old values taken out of
  // the indexes and its new ones put in, and no index shifts.
  if (found != _where.end() && _order[found->second] == key) {
    indexRow(object.id, _rows[found->second], false);
    _rows[found->second] = std::move(row);
    indexRow(object.id, _rows[found->second], true);
    return;
  }
  if (found != _where.end()) drop(object.id);
  indexRow(object.id, row, true);
  if (_order.empty() || _order.back() < key) {  // new messages come last
    _order.push_back(key);
    _rows.push_back(std::move(row));
    _where[object.id] = _rows.size() - 1;
    return;
  }
  // _order stays sorted, so lower_bound finds the first key not below the new one; later rows
  // shift one place right. Example: order (1,10),(3,30) and new (2,20) give at = 1, then
  // _where[20] = 1 and _where[30] = 2.
  const auto at =
      static_cast<std::size_t>(std::lower_bound(_order.begin(), _order.end(), key) - _order.begin());
  _order.insert(_order.begin() + static_cast<std::ptrdiff_t>(at), key);
  _rows.insert(_rows.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  renumberFrom(at);
}

void ContentsCache::drop(std::int64_t id) {
  auto found = _where.find(id);
  if (found == _where.end()) return;
  _changed = true;
  const std::size_t at = found->second;
  indexRow(id, _rows[at], false);
  _where.erase(found);
  _order.erase(_order.begin() + static_cast<std::ptrdiff_t>(at));
  _rows.erase(_rows.begin() + static_cast<std::ptrdiff_t>(at));
  // Every later row moved one place left: with rows (1,10),(2,20),(3,30), dropping 20 gives
  // _where[30] = 1.
  renumberFrom(at);
}

void ContentsCache::renumberFrom(std::size_t at) {
  for (std::size_t i = at; i < _order.size(); ++i) _where[_order[i].second] = i;
}

void ContentsCache::indexRow(std::int64_t id, const PackedRow& row, bool add) {
  for (auto& [propId, index] : _indexes) {
    auto value = row.find(propId);
    if (!value) continue;
    auto key = keyOf(*value);
    if (!key) continue;
    if (add) {
      index[*key].insert(id);
      continue;
    }
    auto ids = index.find(*key);
    if (ids == index.end()) continue;
    ids->second.erase(id);
    if (ids->second.empty()) index.erase(ids);
  }
}

ContentsCache::Index& ContentsCache::indexOf(ULONG propId) {
  // The first request for a property scans every row once; from then on place and drop keep it
  // current, until readWhole clears all indexes.
  auto [at, made] = _indexes.try_emplace(propId);
  if (made) {
    for (std::size_t i = 0; i < _rows.size(); ++i) {
      auto value = _rows[i].find(propId);
      if (!value) continue;
      if (auto key = keyOf(*value)) at->second[*key].insert(_order[i].second);
    }
  }
  return at->second;
}

const std::set<std::int64_t>* ContentsCache::narrowest(const Condition& condition) {
  static const std::set<std::int64_t> kNone;
  std::vector<const Condition*> parts;
  // For an AND each indexed part alone bounds the matching rows, so the smallest set any part
  // names is enough; any other restriction is tried as one part.
  if (condition.type == RES_AND) {
    for (const Condition& part : condition.parts) parts.push_back(&part);
  } else {
    parts.push_back(&condition);
  }
  const std::set<std::int64_t>* best = nullptr;
  for (const Condition* part : parts) {
    if (!answeredByKey(*part)) continue;
    auto key = keyOf(*part->value);
    if (!key) continue;
    const Index& index = indexOf(PROP_ID(part->tag));
    auto ids = index.find(*key);
    // A key no row has gives the empty kNone, smallest of all, so no candidates.
    const std::set<std::int64_t>* named = ids == index.end() ? &kNone : &ids->second;
    if (!best || named->size() < best->size()) best = named;
  }
  return best;
}

std::optional<std::vector<std::size_t>> ContentsCache::candidates(const Condition& condition) {
  const std::set<std::int64_t>* ids = narrowest(condition);
  if (!ids) return std::nullopt;
  std::vector<std::size_t> out;
  out.reserve(ids->size());
  for (std::int64_t id : *ids) out.push_back(_where.at(id));
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// A table's view of a folder's kept contents; holds them and the mailbox.
class ContentsRows final : public RowSet {
 public:
  ContentsRows(std::shared_ptr<Mailbox> box, std::shared_ptr<ContentsCache> cache)
      : _box(std::move(box)), _cache(std::move(cache)) {}
  ~ContentsRows() override {
    std::lock_guard guard(_box->lock());
    _cache.reset();  // the mailbox's lock guards its caches
  }
  ContentsRows(const ContentsRows&) = delete;
  ContentsRows& operator=(const ContentsRows&) = delete;
  HRESULT update(std::uint64_t* version) override { return _cache->update(version); }
  [[nodiscard]] std::size_t size() const override { return _cache->size(); }
  const PropMap& row(std::size_t i, const std::vector<ULONG>* ids, PropMap* scratch) const override {
    return _cache->row(i, ids, scratch);
  }
  std::optional<std::vector<std::size_t>> candidates(const Condition& condition) override {
    return _cache->candidates(condition);
  }
  std::recursive_mutex* lock() override { return &_box->lock(); }

 private:
  // Kept because the cache refers to the mailbox only by reference; members are destroyed after
  // the destructor's body, so the mailbox and its lock outlive the reset there.
  std::shared_ptr<Mailbox> _box;
  std::shared_ptr<ContentsCache> _cache;
};

}  // namespace

std::shared_ptr<RowSet> folderContents(std::shared_ptr<Mailbox> box, std::int64_t folder, bool associated) {
  std::shared_ptr<ContentsCache> cache;
  {
    std::lock_guard guard(box->lock());
    cache = box->contents(folder, associated);
  }
  return std::make_shared<ContentsRows>(std::move(box), std::move(cache));
}

}  // namespace mapi::detail
