// The MAPI utility calls (HrQueryAllRows, HrGetOneProp, HrSetOneProp,
// ScDupPropset, HexFromBin) and helpers the objects share.
#include <cstdio>
#include <cstring>

#include "objects.h"

namespace mapi {
namespace detail {
namespace {

// Any code not listed, including success codes other than S_OK, gets the generic "MAPI error" name
// in makeError's text.
const char* errorName(HRESULT result) {
  switch (result) {
    case S_OK:
      return "S_OK";
    case MAPI_E_CALL_FAILED:
      return "MAPI_E_CALL_FAILED";
    case MAPI_E_NOT_ENOUGH_MEMORY:
      return "MAPI_E_NOT_ENOUGH_MEMORY";
    case MAPI_E_INVALID_PARAMETER:
      return "MAPI_E_INVALID_PARAMETER";
    case MAPI_E_INTERFACE_NOT_SUPPORTED:
      return "MAPI_E_INTERFACE_NOT_SUPPORTED";
    case MAPI_E_NO_ACCESS:
      return "MAPI_E_NO_ACCESS";
    case MAPI_E_NO_SUPPORT:
      return "MAPI_E_NO_SUPPORT";
    case MAPI_E_UNKNOWN_FLAGS:
      return "MAPI_E_UNKNOWN_FLAGS";
    case MAPI_E_INVALID_ENTRYID:
      return "MAPI_E_INVALID_ENTRYID";
    case MAPI_E_INVALID_OBJECT:
      return "MAPI_E_INVALID_OBJECT";
    case MAPI_E_OBJECT_CHANGED:
      return "MAPI_E_OBJECT_CHANGED";
    case MAPI_E_OBJECT_DELETED:
      return "MAPI_E_OBJECT_DELETED";
    case MAPI_E_NOT_FOUND:
      return "MAPI_E_NOT_FOUND";
    case MAPI_E_LOGON_FAILED:
      return "MAPI_E_LOGON_FAILED";
    case MAPI_E_USER_CANCEL:
      return "MAPI_E_USER_CANCEL";
    case MAPI_E_NETWORK_ERROR:
      return "MAPI_E_NETWORK_ERROR";
    case MAPI_E_DISK_ERROR:
      return "MAPI_E_DISK_ERROR";
    case MAPI_E_TOO_COMPLEX:
      return "MAPI_E_TOO_COMPLEX";
    case MAPI_E_FAILONEPROVIDER:
      return "MAPI_E_FAILONEPROVIDER";
    case MAPI_E_CORRUPT_STORE:
      return "MAPI_E_CORRUPT_STORE";
    case MAPI_E_COLLISION:
      return "MAPI_E_COLLISION";
    case MAPI_E_NOT_INITIALIZED:
      return "MAPI_E_NOT_INITIALIZED";
    default:
      return "MAPI error";
  }
}

}  // namespace

// The error text is the code's name followed by the code in eight hex digits. Both strings are
// chained to the record with MAPIAllocateMore, so one MAPIFreeBuffer on *error releases all three
// allocations.
HRESULT makeError(HRESULT result, const char* component, MAPIERROR** error) {
  if (!error) return MAPI_E_INVALID_PARAMETER;
  *error = nullptr;
  char text[96];
  (void)std::snprintf(text, sizeof text, "%s (0x%08x)", errorName(result), static_cast<unsigned>(result));
  void* memory = nullptr;
  if (HRESULT hr = MAPIAllocateBuffer(sizeof(MAPIERROR), &memory)) return hr;
  auto* record = static_cast<MAPIERROR*>(memory);
  void* textCopy = nullptr;
  void* componentCopy = nullptr;
  // If either chained allocation fails, freeing the record also releases any string already
  // chained to it. *error stays null, and the result is MAPI_E_NOT_ENOUGH_MEMORY whichever
  // allocation failed.
  if (MAPIAllocateMore(static_cast<ULONG>(std::strlen(text) + 1), memory, &textCopy) ||
      MAPIAllocateMore(static_cast<ULONG>(std::strlen(component) + 1), memory, &componentCopy)) {
    MAPIFreeBuffer(memory);
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  std::memcpy(textCopy, text, std::strlen(text) + 1);
  std::memcpy(componentCopy, component, std::strlen(component) + 1);
  record->lpszError = static_cast<char*>(textCopy);
  record->lpszComponent = static_cast<char*>(componentCopy);
  record->ulLowLevelError = static_cast<ULONG>(result);
  *error = record;
  return S_OK;
}

// The block holds one ULONG for cValues plus one per tag, so three tags take four ULONGs. An empty
// vector still yields a block with cValues zero.
HRESULT allocTagArray(const std::vector<ULONG>& tags, SPropTagArray** out) {
  void* memory = nullptr;
  const auto size = static_cast<ULONG>(sizeof(ULONG) * (tags.size() + 1));
  if (HRESULT hr = MAPIAllocateBuffer(size, &memory)) return hr;
  auto* array = static_cast<SPropTagArray*>(memory);
  array->cValues = static_cast<ULONG>(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) array->aulPropTag[i] = tags[i];
  *out = array;
  return S_OK;
}

// One tag is returned per name, in the caller's order, typed PT_UNSPECIFIED; map entries are
// created only when MAPI_CREATE is set. A name that is null, lacks a GUID, has another kind or a
// null string, or maps to id 0, becomes PROP_TAG(PT_ERROR, 0). The array is still returned in that
// case, with MAPI_W_ERRORS_RETURNED.
HRESULT idsFromNames(Mailbox& box, ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** tags) {
  if (!count || !names) return MAPI_E_NO_SUPPORT;  // listing the whole map is not offered
  std::vector<ULONG> out;
  bool missing = false;
  // Holding the mailbox lock across the whole loop makes every name resolve against one state of
  // the map.
  std::lock_guard guard(box.lock());
  for (ULONG i = 0; i < count; ++i) {
    const MAPINAMEID* name = names[i];
    std::optional<ULONG> id = 0u;
    if (name && name->lpguid &&
        (name->ulKind == MNID_ID || (name->ulKind == MNID_STRING && name->Kind.lpwstrName))) {
      const std::u16string text = name->ulKind == MNID_STRING ? std::u16string(name->Kind.lpwstrName) : u"";
      id = box.namedId(*name->lpguid, name->ulKind, name->ulKind == MNID_ID ? name->Kind.lID : 0, text,
                       (flags & MAPI_CREATE) != 0);
      if (!id) return box.db().writeFailure();  // damage read as damage, a full disk as such
    }
    if (*id == 0) missing = true;
    out.push_back(*id ? PROP_TAG(PT_UNSPECIFIED, *id) : PROP_TAG(PT_ERROR, 0));
  }
  if (HRESULT hr = allocTagArray(out, tags)) return hr;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// A read-only stream over a copy of the bytes.
class Stream final : public Object<IStream> {
 public:
  explicit Stream(Bytes bytes) : _bytes(std::move(bytes)) {}

  // Copies whatever remains after the offset, up to size, and advances the offset. At the end it
  // still returns S_OK, with zero read.
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    QV_MAPI_CALL("IStream::Read");
    if (!buffer && size) return win::E_POINTER;
    const std::size_t n = std::min<std::size_t>(size, _bytes.size() - _at);
    if (n) std::memcpy(buffer, _bytes.data() + _at, n);
    _at += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    QV_MAPI_CALL("IStream::Write");
    if (written) *written = 0;
    return STG_E_ACCESSDENIED;
  }
  // An unknown origin gives a negative base and fails with STG_E_INVALIDFUNCTION, as does a target
  // before zero. A target past the end is clamped: with ten bytes, offset 4 and STREAM_SEEK_CUR
  // plus 20, the offset becomes 10. The clamp also keeps Read's subtraction from wrapping.
  HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* position) override {
    QV_MAPI_CALL("IStream::Seek");
    std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(_at)
                        : origin == STREAM_SEEK_END ? static_cast<std::int64_t>(_bytes.size())
                                                    : -1;
    if (base < 0 || base + move < 0) return STG_E_INVALIDFUNCTION;
    _at = std::min<std::size_t>(static_cast<std::size_t>(base + move), _bytes.size());
    if (position) *position = _at;
    return S_OK;
  }
  // Only type and size are filled; the flag argument is ignored.
  HRESULT Stat(STATSTG* stat, DWORD) override {
    QV_MAPI_CALL("IStream::Stat");
    if (!stat) return win::E_POINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize = _bytes.size();
    return S_OK;
  }

 protected:
  [[nodiscard]] bool supports(const IID& iid) const override { return iid == IID_IStream; }

 private:
  Bytes _bytes;
  std::size_t _at = 0;
};

IStream* newStream(Bytes bytes) { return new Stream(std::move(bytes)); }

}  // namespace detail

// Columns, restriction and sort are applied in that order with TBL_BATCH, then the table is
// rewound and all rows are fetched with one QueryRows. The first failing step's code is returned,
// and *rows stays null.
HRESULT HrQueryAllRows(IMAPITable* table, const SPropTagArray* columns, const SRestriction* restriction,
                       const SSortOrderSet* order, LONG maxRows, SRowSet** rows) {
  QV_MAPI_CALL("HrQueryAllRows");
  if (!table || !rows) return MAPI_E_INVALID_PARAMETER;
  *rows = nullptr;
  if (columns) {
    if (HRESULT hr = table->SetColumns(columns, TBL_BATCH)) return hr;
  }
  if (restriction) {
    if (HRESULT hr = table->Restrict(restriction, TBL_BATCH)) return hr;
  }
  if (order) {
    if (HRESULT hr = table->SortTable(order, TBL_BATCH)) return hr;
  }
  if (HRESULT hr = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)) return hr;
  ULONG count = 0;
  if (HRESULT hr = table->GetRowCount(0, &count)) return hr;
  constexpr HRESULT MAPI_E_TABLE_TOO_BIG = static_cast<HRESULT>(0x80040403u);
  // A maxRows of zero or less means no limit. With a maxRows of 50, a 51-row table is refused
  // rather than cut short.
  if (maxRows > 0 && count > static_cast<ULONG>(maxRows)) return MAPI_E_TABLE_TOO_BIG;
  return table->QueryRows(static_cast<LONG>(count ? count : 1), 0, rows);
}

// On success the caller owns *value, a one-entry block to release with MAPIFreeBuffer. Warnings
// from GetProps pass the FAILED check; the returned entry itself then decides the result.
HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, SPropValue** value) {
  QV_MAPI_CALL("HrGetOneProp");
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  *value = nullptr;
  SizedPropTagArray<1> tags;
  tags.aulPropTag[0] = tag;
  ULONG count = 0;
  SPropValue* props = nullptr;
  HRESULT hr = object->GetProps(tags.get(), 0, &count, &props);
  if (FAILED(hr)) return hr;
  // A PT_ERROR entry returns its own code, such as MAPI_E_NOT_FOUND, after the block is freed. Any
  // count other than one also gives MAPI_E_NOT_FOUND.
  if (count != 1 || PROP_TYPE(props[0].ulPropTag) == PT_ERROR) {
    HRESULT missing = count == 1 ? props[0].Value.err : MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(props);
    return missing;
  }
  *value = props;
  return S_OK;
}

HRESULT HrSetOneProp(IMAPIProp* object, const SPropValue* value) {
  QV_MAPI_CALL("HrSetOneProp");
  if (!object || !value) return MAPI_E_INVALID_PARAMETER;
  SPropProblemArray* problems = nullptr;
  HRESULT hr = object->SetProps(1, value, &problems);
  // A call that succeeds but still lists a problem returns the first problem's scode, so a
  // per-property failure reaches the caller.
  if (SUCCEEDED(hr) && problems) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

// Every source value is parsed before anything is allocated. An unsupported type or a null pointer
// inside a value therefore returns MAPI_E_INVALID_PARAMETER with nothing to free. The block comes
// from allocateBuffer, or from MAPIAllocateBuffer when that is null, and a count of zero still
// allocates one entry.
HRESULT ScDupPropset(int count, const SPropValue* source, AllocateBufferFn allocateBuffer,
                     SPropValue** copy) {
  QV_MAPI_CALL("ScDupPropset");
  if (!copy || count < 0 || (count && !source)) return MAPI_E_INVALID_PARAMETER;
  *copy = nullptr;
  detail::PropMap values;
  std::vector<ULONG> tags;
  std::vector<std::optional<detail::Value>> kept;
  for (int i = 0; i < count; ++i) {
    if (PROP_TYPE(source[i].ulPropTag) == PT_ERROR || PROP_TYPE(source[i].ulPropTag) == PT_NULL) {
      kept.emplace_back(std::nullopt);
      continue;
    }
    auto value = detail::fromProp(source[i]);
    if (!value) return MAPI_E_INVALID_PARAMETER;
    kept.emplace_back(std::move(value));
  }
  void* memory = nullptr;
  HRESULT hr = (allocateBuffer ? allocateBuffer : &MAPIAllocateBuffer)(
      static_cast<ULONG>(sizeof(SPropValue) * (count ? count : 1)), &memory);
  if (hr) return hr;
  auto* out = static_cast<SPropValue*>(memory);
  for (int i = 0; i < count; ++i) {
    if (!kept[i]) {
      out[i] = source[i];  // errors and nulls carry no pointers
      continue;
    }
    // Passing the source's own tag keeps each type, so no conversion happens. toProp chains
    // strings and binaries to the block, and a failure frees the block together with all earlier
    // entries' data.
    if ((hr = detail::toProp(&*kept[i], source[i].ulPropTag, memory, &out[i]))) {
      MAPIFreeBuffer(memory);
      return hr;
    }
  }
  *copy = out;
  return S_OK;
}

// Two uppercase digits are written per byte, plus a terminator, so text needs 2 * size + 1 chars:
// bytes 0x1F and 0xA0 give "1FA0". Null data, or a size of zero or less, writes just the
// terminator.
void HexFromBin(const BYTE* data, int size, char* text) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!text) return;
  int at = 0;
  for (int i = 0; data && i < size; ++i) {
    text[at++] = kDigits[data[i] >> 4];
    text[at++] = kDigits[data[i] & 0x0F];
  }
  text[at] = '\0';
}

}  // namespace mapi
