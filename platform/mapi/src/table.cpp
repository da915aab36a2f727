// Tables over a snapshot of rows taken when the table was made. Restrict
// and SortTable work on the snapshot; the cursor moves with QueryRows,
// SeekRow and FindRow.
#include <algorithm>

#include "objects.h"

namespace mapi::detail {
namespace {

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

class Table final : public Object<IMAPITable> {
 public:
  Table(std::string iface, std::vector<PropMap> rows, std::vector<ULONG> columns, RowSource source)
      : _iface(std::move(iface)),
        _rows(std::move(rows)),
        _columns(std::move(columns)),
        _source(std::move(source)) {
    rebuildView();
  }

  HRESULT GetLastError(HRESULT result, ULONG, MAPIERROR** error) override {
    QV_MAPI_CALL("IMAPITable::GetLastError");
    return makeError(result, _iface.c_str(), error);
  }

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
    if (HRESULT hr = refresh()) return hr;
    *count = static_cast<ULONG>(_view.size());
    return S_OK;
  }

  HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* sought) override {
    QV_MAPI_CALL("IMAPITable::SeekRow");
    if (HRESULT hr = refresh()) return hr;
    std::int64_t base = 0;
    if (origin == BOOKMARK_CURRENT)
      base = static_cast<std::int64_t>(_cursor);
    else if (origin == BOOKMARK_END)
      base = static_cast<std::int64_t>(_view.size());
    else if (origin != BOOKMARK_BEGINNING)
      return MAPI_E_INVALID_BOOKMARK;
    std::int64_t target =
        std::clamp<std::int64_t>(base + rowCount, 0, static_cast<std::int64_t>(_view.size()));
    if (sought) *sought = static_cast<LONG>(target - base);
    _cursor = static_cast<std::size_t>(target);
    return S_OK;
  }

  HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) override {
    QV_MAPI_CALL("IMAPITable::QueryRows");
    if (!rows || rowCount <= 0) return MAPI_E_INVALID_PARAMETER;
    *rows = nullptr;
    if (HRESULT hr = refresh()) return hr;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(rowCount), _view.size() - _cursor);
    void* memory = nullptr;
    const auto size = static_cast<ULONG>(sizeof(SRowSet) + sizeof(SRow) * (n ? n : 1));
    if (HRESULT hr = MAPIAllocateBuffer(size, &memory)) return hr;
    auto* set = static_cast<SRowSet*>(memory);
    for (std::size_t i = 0; i < n; ++i) {
      const PropMap& row = _rows[_view[_cursor + i]];
      HRESULT hr = toPropArray(row, _columns, &set->aRow[i].cValues, &set->aRow[i].lpProps, nullptr);
      if (hr) {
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
      condition.emplace();
      if (HRESULT hr = conditionOf(*restriction, &*condition)) return hr;
    }
    _restriction = std::move(condition);
    if (HRESULT hr = refresh()) return hr;
    rebuildView();
    _cursor = 0;
    return S_OK;
  }

  HRESULT FindRow(const SRestriction* restriction, BOOKMARK origin, ULONG flags) override {
    QV_MAPI_CALL("IMAPITable::FindRow");
    if (!restriction) return MAPI_E_INVALID_PARAMETER;
    Condition condition;
    if (HRESULT hr = conditionOf(*restriction, &condition)) return hr;
    if (HRESULT hr = refresh()) return hr;
    std::int64_t start = 0;
    if (origin == BOOKMARK_CURRENT)
      start = static_cast<std::int64_t>(_cursor);
    else if (origin == BOOKMARK_END)
      start = static_cast<std::int64_t>(_view.size());
    else if (origin != BOOKMARK_BEGINNING)
      return MAPI_E_INVALID_BOOKMARK;
    const std::int64_t step = (flags & DIR_BACKWARD) ? -1 : 1;
    std::int64_t at = (flags & DIR_BACKWARD) ? start - 1 : start;
    for (; at >= 0 && at < static_cast<std::int64_t>(_view.size()); at += step) {
      if (matches(condition, _rows[_view[static_cast<std::size_t>(at)]])) {
        _cursor = static_cast<std::size_t>(at);
        return S_OK;
      }
    }
    return MAPI_E_NOT_FOUND;
  }

  HRESULT SortTable(const SSortOrderSet* order, ULONG) override {
    QV_MAPI_CALL("IMAPITable::SortTable");
    if (!order) return MAPI_E_INVALID_PARAMETER;
    if (order->cCategories) return MAPI_E_TOO_COMPLEX;
    _sort.assign(order->aSort, order->aSort + order->cSorts);
    if (HRESULT hr = refresh()) return hr;
    rebuildView();
    _cursor = 0;
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override { return iid == IID_IMAPITable; }

 private:
  // Reads the rows again (live tables only); the cursor keeps its position.
  // Rows that cannot be read fail the call: never an emptier table.
  HRESULT refresh() {
    if (!_source) return S_OK;
    std::vector<PropMap> rows;
    if (HRESULT hr = _source(&rows)) return hr;
    _rows = std::move(rows);
    rebuildView();
    _cursor = std::min(_cursor, _view.size());
    return S_OK;
  }

  void rebuildView() {
    _view.clear();
    for (std::size_t i = 0; i < _rows.size(); ++i) {
      if (!_restriction || matches(*_restriction, _rows[i])) _view.push_back(i);
    }
    applySort();
  }

  void applySort() {
    if (_sort.empty()) return;
    std::stable_sort(_view.begin(), _view.end(), [this](std::size_t x, std::size_t y) {
      for (const SSortOrder& key : _sort) {
        auto a = _rows[x].find(PROP_ID(key.ulPropTag));
        auto b = _rows[y].find(PROP_ID(key.ulPropTag));
        const bool aMissing = a == _rows[x].end();
        const bool bMissing = b == _rows[y].end();
        if (aMissing != bMissing) return bMissing;  // rows without the value come last either way
        if (aMissing) continue;
        int c = sortCompare(&a->second, &b->second);
        if (c != 0) return key.ulOrder == TABLE_SORT_DESCEND ? c > 0 : c < 0;
      }
      return false;
    });
  }

  std::string _iface;
  std::vector<PropMap> _rows;
  std::vector<ULONG> _columns;
  std::vector<std::size_t> _view;
  std::vector<SSortOrder> _sort;
  std::optional<Condition> _restriction;
  RowSource _source;
  std::size_t _cursor = 0;
};

}  // namespace

IMAPITable* newTable(std::string iface, std::vector<PropMap> rows, std::vector<ULONG> defaultColumns,
                     RowSource source) {
  return new Table(std::move(iface), std::move(rows), std::move(defaultColumns), std::move(source));
}

}  // namespace mapi::detail
