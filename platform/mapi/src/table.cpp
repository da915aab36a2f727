// Tables over a row set: fixed rows, rows read again at every call, or a
// folder's contents kept by its mailbox. Restrict and SortTable make a view
// of the rows; the cursor moves with QueryRows, SeekRow and FindRow. A table
// neither restricted nor sorted shows the rows as they are, so that nothing
// is copied per table; FindRow and Restrict try only the rows an index
// names when the row set has one that answers the restriction.
#include <algorithm>

#include "objects.h"

namespace mapi::detail {
namespace {

// Returns -1, 0 or 1. Values of types that cannot be converted compare equal, so the stable sort
// keeps their order. If either side has text, the texts are compared after lowerCase: "apple"
// before "Banana". Otherwise bytes are compared, then numbers.
int sortCompare(const Value* a, const Value* b) {
  if (a->type() != b->type() && !convertible(*a, b->tag)) return 0;
  if (!a->text.empty() || !b->text.empty()) {
    const auto x = lowerCase(a->text);
    const auto y = lowerCase(b->text);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a->bytes != b->bytes) return a->bytes < b->bytes ? -1 : 1;
  return a->number < b->number ? -1 : (a->number > b->number ? 1 : 0);
}

// The version is always 0, so once a table starts, refresh never sees a change and never rebuilds
// the view.
class FixedRows final : public RowSet {
 public:
  explicit FixedRows(std::vector<PropMap> rows) : _rows(std::move(rows)) {}
  HRESULT update(std::uint64_t* version) override {
    *version = 0;
    return S_OK;
  }
  [[nodiscard]] std::size_t size() const override { return _rows.size(); }
  // The column ids and scratch are ignored; each row is returned from the stored vector.
  const PropMap& row(std::size_t i, const std::vector<ULONG>*, PropMap*) const override { return _rows[i]; }

 private:
  std::vector<PropMap> _rows;
};

// Each update reads the source again and bumps the version, so every refresh rebuilds the table's
// view. If the source fails, the old rows and version stay.
class RereadRows final : public RowSet {
 public:
  explicit RereadRows(RowSource source) : _source(std::move(source)) {}
  HRESULT update(std::uint64_t* version) override {
    std::vector<PropMap> rows;
    if (HRESULT hr = _source(&rows)) return hr;
    _rows = std::move(rows);
    *version = ++_version;
    return S_OK;
  }
  [[nodiscard]] std::size_t size() const override { return _rows.size(); }
  const PropMap& row(std::size_t i, const std::vector<ULONG>*, PropMap*) const override { return _rows[i]; }

 private:
  RowSource _source;
  std::vector<PropMap> _rows;
  std::uint64_t _version = 0;
};

// A cursor over a view of a row set: either every row in order, or a list of row positions after
// restriction and sort. The cursor is a view position from 0 to viewSize().
class Table final : public Object<IMAPITable> {
 public:
  Table(std::string iface, std::shared_ptr<RowSet> rows, std::vector<ULONG> columns)
      : _iface(std::move(iface)), _set(std::move(rows)), _columns(std::move(columns)) {}

  // The first reading of the rows.
  HRESULT start() {
    // Row sets without a lock pass null, and Hold then takes none.
    Hold hold(_set->lock());
    return _set->update(&_version);
  }

  HRESULT GetLastError(HRESULT result, ULONG, MAPIERROR** error) override {
    QV_MAPI_CALL("IMAPITable::GetLastError");
    return makeError(result, _iface.c_str(), error);
  }

  // Only the columns change; the rows and cursor stay as they are, and the flags are ignored.
  HRESULT SetColumns(const SPropTagArray* columns, ULONG) override {
    QV_MAPI_CALL("IMAPITable::SetColumns");
    if (!columns) return MAPI_E_INVALID_PARAMETER;
    _columns = tagsOf(columns);
    return S_OK;
  }

  HRESULT QueryColumns(ULONG, SPropTagArray** columns) override {
    QV_MAPI_CALL("IMAPITable::QueryColumns");
    if (!columns) return MAPI_E_INVALID_PARAMETER;
    return allocTagArray(_columns, columns);
  }

  HRESULT GetRowCount(ULONG flags, ULONG* count) override {
    QV_MAPI_CALL("IMAPITable::GetRowCount");
    if (!count) return MAPI_E_INVALID_PARAMETER;
    if (flags) return MAPI_E_UNKNOWN_FLAGS;
    // Rows are refreshed before counting, so the count is the current view's size, after any
    // restriction.
    Hold hold(_set->lock());
    if (HRESULT hr = refresh()) return hr;
    *count = static_cast<ULONG>(viewSize());
    return S_OK;
  }

  HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* sought) override {
    QV_MAPI_CALL("IMAPITable::SeekRow");
    Hold hold(_set->lock());
    if (HRESULT hr = refresh()) return hr;
    std::int64_t base = 0;
    if (origin == BOOKMARK_CURRENT)
      base = static_cast<std::int64_t>(_cursor);
    else if (origin == BOOKMARK_END)
      base = static_cast<std::int64_t>(viewSize());
    else if (origin != BOOKMARK_BEGINNING)
      return MAPI_E_INVALID_BOOKMARK;
    // The sum is taken in 64 bits so extreme LONG values cannot overflow, and the target is
    // clamped to the view. With 10 rows and the cursor at 8, seeking +5 from the current row lands
    // on 10 and reports 2.
    std::int64_t target = std::clamp<std::int64_t>(base + rowCount, 0, static_cast<std::int64_t>(viewSize()));
    if (sought) *sought = static_cast<LONG>(target - base);
    _cursor = static_cast<std::size_t>(target);
    return S_OK;
  }

  HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) override {
    QV_MAPI_CALL("IMAPITable::QueryRows");
    if (!rows || rowCount <= 0) return MAPI_E_INVALID_PARAMETER;
    *rows = nullptr;
    Hold hold(_set->lock());
    if (HRESULT hr = refresh()) return hr;
    // refresh keeps the cursor at most viewSize(), so the subtraction cannot wrap. With 10 rows,
    // the cursor at 7 and 5 asked for, 3 rows come back.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(rowCount), viewSize() - _cursor);
    void* memory = nullptr;
    // At least one SRow is allocated, so an empty result is still a valid set with cRows 0.
    const auto size = static_cast<ULONG>(sizeof(SRowSet) + sizeof(SRow) * (n ? n : 1));
    if (HRESULT hr = MAPIAllocateBuffer(size, &memory)) return hr;
    auto* set = static_cast<SRowSet*>(memory);
    // The row set decodes only the properties the columns name.
    const std::vector<ULONG> ids = idsOfColumns();
    PropMap scratch;
    for (std::size_t i = 0; i < n; ++i) {
      // The row may live in scratch, so it is used up before the next rowAt.
      const PropMap& row = rowAt(_cursor + i, &ids, &scratch);
      HRESULT hr = toPropArray(row, _columns, &set->aRow[i].cValues, &set->aRow[i].lpProps, nullptr);
      if (hr) {
        // Only the rows already filled are counted, so FreeProws frees them and the set; the
        // cursor does not move.
        set->cRows = static_cast<ULONG>(i);
        FreeProws(set);
        return hr;
      }
    }
    set->cRows = static_cast<ULONG>(n);
    if (!(flags & TBL_NOADVANCE)) _cursor += n;
    *rows = set;
    return S_OK;
  }

  HRESULT Restrict(const SRestriction* restriction, ULONG) override {
    QV_MAPI_CALL("IMAPITable::Restrict");
    std::optional<Condition> condition;
    if (restriction) {
      // A null restriction clears the filter. A restriction that fails to convert leaves the
      // previous one in place.
      condition.emplace();
      if (HRESULT hr = conditionOf(*restriction, &*condition)) return hr;
    }
    Hold hold(_set->lock());
    _restriction = std::move(condition);
    if (HRESULT hr = refresh()) return hr;
    // The view is rebuilt even when refresh found no change, so the new restriction takes effect.
    rebuildView();
    _cursor = 0;
    return S_OK;
  }

  // Moves the cursor to the first matching row from the origin, and only on a match. A forward
  // search includes the origin row; a backward one starts just before it.
  HRESULT FindRow(const SRestriction* restriction, BOOKMARK origin, ULONG flags) override {
    QV_MAPI_CALL("IMAPITable::FindRow");
    if (!restriction) return MAPI_E_INVALID_PARAMETER;
    Condition condition;
    if (HRESULT hr = conditionOf(*restriction, &condition)) return hr;
    Hold hold(_set->lock());
    if (HRESULT hr = refresh()) return hr;
    std::int64_t start = 0;
    if (origin == BOOKMARK_CURRENT)
      start = static_cast<std::int64_t>(_cursor);
    else if (origin == BOOKMARK_END)
      start = static_cast<std::int64_t>(viewSize());
    else if (origin != BOOKMARK_BEGINNING)
      return MAPI_E_INVALID_BOOKMARK;
    const bool backward = (flags & DIR_BACKWARD) != 0;
    const std::vector<ULONG> ids = idsOf(condition);
    PropMap scratch;
    auto rowMatches = [&](std::size_t at) { return matches(condition, rowAt(at, &ids, &scratch)); };
    // The index names row positions in the set. They are mapped to view positions, and rows the
    // view leaves out are dropped.
    if (auto candidates = _set->candidates(condition)) {
      // View positions of the rows the index names, tried nearest first.
      std::vector<std::size_t> at;
      at.reserve(candidates->size());
      for (std::size_t row : *candidates) {
        if (auto position = viewPositionOf(row)) at.push_back(*position);
      }
      // In an identity view the index's order is used as is, so lower_bound needs those rows in
      // ascending order.
      if (!_identity) std::sort(at.begin(), at.end());
      // With positions {2,5,9} and start 5, forward tries 5 and 9, and backward tries 2, matching
      // the scan below.
      const auto first = std::lower_bound(at.begin(), at.end(), static_cast<std::size_t>(start));
      if (backward) {
        for (auto it = std::make_reverse_iterator(first); it != at.rend(); ++it) {
          // Each named row is still tested, since the index only narrows the rows.
          if (rowMatches(*it)) return found(*it);
        }
      } else {
        for (auto it = first; it != at.end(); ++it) {
          if (rowMatches(*it)) return found(*it);
        }
      }
      return MAPI_E_NOT_FOUND;
    }
    const std::int64_t step = backward ? -1 : 1;
    // Backward starts one before the origin, so BOOKMARK_END on 10 rows tries row 9 first.
    std::int64_t at = backward ? start - 1 : start;
    for (; at >= 0 && at < static_cast<std::int64_t>(viewSize()); at += step) {
      if (rowMatches(static_cast<std::size_t>(at))) return found(static_cast<std::size_t>(at));
    }
    return MAPI_E_NOT_FOUND;
  }

  HRESULT SortTable(const SSortOrderSet* order, ULONG) override {
    QV_MAPI_CALL("IMAPITable::SortTable");
    if (!order) return MAPI_E_INVALID_PARAMETER;
    // Categorized sorts are refused.
    if (order->cCategories) return MAPI_E_TOO_COMPLEX;
    Hold hold(_set->lock());
    _sort.assign(order->aSort, order->aSort + order->cSorts);
    if (HRESULT hr = refresh()) return hr;
    // As in Restrict, the view is rebuilt even when the rows did not change, and the cursor
    // returns to the start.
    rebuildView();
    _cursor = 0;
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override { return iid == IID_IMAPITable; }

 private:
  // Locks a recursive mutex for a scope, or nothing when given null. Because the mutex is
  // recursive, a thread that already holds it can take it again.
  class Hold {
   public:
    explicit Hold(std::recursive_mutex* lock) : _lock(lock) {
      if (_lock) _lock->lock();
    }
    ~Hold() {
      if (_lock) _lock->unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::recursive_mutex* _lock;
  };

  HRESULT found(std::size_t at) {
    _cursor = at;
    return S_OK;
  }

  // Brings the rows up to date; the view follows when they changed, and the
  // cursor keeps its position.
  HRESULT refresh() {
    std::uint64_t version = _version;
    if (HRESULT hr = _set->update(&version)) return hr;
    // The row set writes its current version; a different value means the rows changed.
    if (version != _version) {
      _version = version;
      rebuildView();
    }
    // The rows may have shrunk, so the cursor is pulled back to the end of the view.
    _cursor = std::min(_cursor, viewSize());
    return S_OK;
  }

  // An identity view reads the set directly, so nothing is copied per table.
  [[nodiscard]] std::size_t viewSize() const { return _identity ? _set->size() : _view.size(); }
  [[nodiscard]] std::size_t viewRow(std::size_t at) const { return _identity ? at : _view[at]; }
  const PropMap& rowAt(std::size_t at, const std::vector<ULONG>* ids, PropMap* scratch) const {
    return _set->row(viewRow(at), ids, scratch);
  }

  // The property ids of the columns, ascending.
  [[nodiscard]] std::vector<ULONG> idsOfColumns() const {
    std::vector<ULONG> ids;
    ids.reserve(_columns.size());
    for (ULONG tag : _columns) ids.push_back(PROP_ID(tag));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

  // Where a row stands in the view; nullopt when the view leaves it out.
  std::optional<std::size_t> viewPositionOf(std::size_t row) {
    if (_identity) return row;
    // The position map is built once per view on first use; rebuildView clears it. With an empty
    // view it stays empty, and every lookup gives nullopt.
    if (_positions.empty() && !_view.empty()) {
      _positions.assign(_set->size(), kNotShown);
      for (std::size_t i = 0; i < _view.size(); ++i) _positions[_view[i]] = i;
    }
    if (row >= _positions.size() || _positions[row] == kNotShown) return std::nullopt;
    return _positions[row];
  }

  void rebuildView() {
    _view.clear();
    _positions.clear();
    // An unrestricted, unsorted view is the identity and keeps no list.
    _identity = !_restriction && _sort.empty();
    if (_identity) return;
    const std::size_t size = _set->size();
    if (!_restriction) {
      _view.resize(size);
      for (std::size_t i = 0; i < size; ++i) _view[i] = i;
    } else {
      const std::vector<ULONG> ids = idsOf(*_restriction);
      PropMap scratch;
      auto keep = [&](std::size_t i) {
        if (matches(*_restriction, _set->row(i, &ids, &scratch))) _view.push_back(i);
      };
      // With an index, only the named rows are tested, and their order becomes the view's order
      // before sorting.
      if (auto candidates = _set->candidates(*_restriction)) {
        for (std::size_t i : *candidates) keep(i);
      } else {
        for (std::size_t i = 0; i < size; ++i) keep(i);
      }
    }
    applySort();
  }

  void applySort() {
    if (_sort.empty()) return;
    // The sort keys of the rows shown, each row's decoded once.
    std::vector<ULONG> ids;
    for (const SSortOrder& key : _sort) ids.push_back(PROP_ID(key.ulPropTag));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Sized to the whole set, but only the shown rows are filled, each decoded once with just the
    // sort-key ids instead of at every comparison.
    std::vector<PropMap> rows(_set->size());
    PropMap scratch;
    for (std::size_t i : _view) {
      scratch.clear();
      // The row is copied because it may refer to scratch, which the next iteration clears.
      rows[i] = _set->row(i, &ids, &scratch);
    }
    // The stable sort keeps set order among rows that tie on every key.
    std::stable_sort(_view.begin(), _view.end(), [this, &rows](std::size_t x, std::size_t y) {
      for (const SSortOrder& key : _sort) {
        auto a = rows[x].find(PROP_ID(key.ulPropTag));
        auto b = rows[y].find(PROP_ID(key.ulPropTag));
        const bool aMissing = a == rows[x].end();
        const bool bMissing = b == rows[y].end();
        // Rows without the value come last whether ascending or descending; for example, undated
        // rows follow every dated one.
        if (aMissing != bMissing) return bMissing;  // rows without the value come last either way
        if (aMissing) continue;
        int c = sortCompare(&a->second, &b->second);
        // A descending key flips the comparison.
        if (c != 0) return key.ulOrder == TABLE_SORT_DESCEND ? c > 0 : c < 0;
      }
      return false;
    });
  }

  // Marks rows the view leaves out in _positions.
  static constexpr std::size_t kNotShown = static_cast<std::size_t>(-1);

  std::string _iface;
  std::shared_ptr<RowSet> _set;
  // The last version the row set reported; rebuildView runs when it changes.
  std::uint64_t _version = 0;
  std::vector<ULONG> _columns;
  bool _identity = true;                // the view is every row in order (_view unused)
  std::vector<std::size_t> _view;       // row positions, in view order
  std::vector<std::size_t> _positions;  // view position of each row, made when first needed
  std::vector<SSortOrder> _sort;
  std::optional<Condition> _restriction;
  std::size_t _cursor = 0;
};

}  // namespace

std::shared_ptr<RowSet> fixedRows(std::vector<PropMap> rows) {
  return std::make_shared<FixedRows>(std::move(rows));
}

std::shared_ptr<RowSet> rereadRows(RowSource source) {
  return std::make_shared<RereadRows>(std::move(source));
}

IMAPITable* newTable(std::string iface, std::vector<PropMap> rows, std::vector<ULONG> defaultColumns) {
  auto* table = new Table(std::move(iface), fixedRows(std::move(rows)), std::move(defaultColumns));
  (void)table->start();  // fixed rows cannot fail
  return table;
}

HRESULT newTable(std::string iface, std::shared_ptr<RowSet> rows, std::vector<ULONG> defaultColumns,
                 IMAPITable** table) {
  // If start fails, Release drops the only reference and *table is left untouched.
  auto* made = new Table(std::move(iface), std::move(rows), std::move(defaultColumns));
  if (HRESULT hr = made->start()) {
    made->Release();
    return hr;
  }
  *table = made;
  return S_OK;
}

}  // namespace mapi::detail
