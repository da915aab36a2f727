/*
 * Small MAPI helpers: one copies a stream into a buffer in fixed chunks up to a byte limit, one
 * duplicates a binary property into MAPI-allocated memory, one opens a store's root folder, and
 * one logs and frees an extended error record. The root-folder helper feeds a failure's
 * GetLastError result into the error logger, which frees the record in every case once handed a
 * pointer.
 */
#include "qvexch/mapi_utilities.h"

#include <algorithm>
#include <new>
#include <vector>

#include "kvn/diag_log.h"

namespace qvexch {

using namespace mapi;

namespace {

// The work buffer is allocated once at this size and reused for every read.
constexpr ULONG kStreamChunk = 32000;

}  // namespace

// Returns true when the stream ends or a read fails, keeping what was copied; false only if the
// buffer takes fewer bytes than given or allocation throws. For example, limit 70000 reads 32000,
// 32000 and then 6000.
bool CopyStreamToBuffer(IStream* stream, kvn::Buffer& buffer, ULONG limit) {
  if (stream == nullptr) return false;
  try {
    std::vector<BYTE> work(kStreamChunk);
    ULONG copied = 0;
    while (copied < limit) {
      // Never more than the limit leaves: a short read must not make the
      // next one overshoot it.
      const ULONG want = std::min(limit - copied, kStreamChunk);
      ULONG got = 0;
      if (FAILED(stream->Read(work.data(), want, &got)) || got == 0) return true;
      // Guards against a stream reporting more bytes than were asked for.
      got = std::min(got, want);
      // Each chunk is at most 32000 bytes, so the int casts cannot overflow.
      if (buffer.write(work.data(), static_cast<int>(got)) < static_cast<int>(got)) return false;
      copied += got;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// With a parent the bytes are chained to that allocation and freed with it; without one they form
// a separate buffer the caller frees. cb is set first, so a failed allocation leaves cb set with
// lpb null.
HRESULT copyBinaryValue(SBinary* destination, const SBinary& source, void* parent) {
  if (destination == nullptr) return MAPI_E_INVALID_PARAMETER;
  destination->cb = source.cb;
  destination->lpb = nullptr;
  if (source.cb == 0) return S_OK;
  void* bytes = nullptr;
  const HRESULT hr =
      parent != nullptr ? MAPIAllocateMore(source.cb, parent, &bytes) : MAPIAllocateBuffer(source.cb, &bytes);
  // A call that reports success yet returns no memory is reported as out of memory.
  if (FAILED(hr) || bytes == nullptr) return FAILED(hr) ? hr : MAPI_E_NOT_ENOUGH_MEMORY;
  std::copy_n(source.lpb, source.cb, static_cast<BYTE*>(bytes));
  destination->lpb = static_cast<BYTE*>(bytes);
  return hr;
}

// Entry ID size 0 with a null ID opens the store's root folder; the caller receives the reference.
IMAPIFolder* openStoreRootFolder(IMsgStore* store) {
  if (store == nullptr) return nullptr;
  try {
    ULONG type = 0;
    IUnknown* root = nullptr;
    const HRESULT hr = store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_MODIFY, &type, &root);
    if (FAILED(hr) || root == nullptr) {
      kvn::diagLogCode(2, 22, "%s", "IDE_20116");
      MAPIERROR* record = nullptr;
      logMapiError(store->GetLastError(hr, 0, &record), &record);
      return nullptr;
    }
    return static_cast<IMAPIFolder*>(root);
  } catch (const std::bad_alloc&) {
    kvn::diagLogCode(2, 23, "%s", "IDE_20117");
    return nullptr;
  }
}

// Logs the record only if GetLastError succeeded and produced one, then frees it and nulls the
// pointer either way.
void logMapiError(HRESULT result, MAPIERROR** record) {
  if (record == nullptr) return;
  if (result == S_OK && *record != nullptr) {
    const MAPIERROR& error = **record;
    kvn::diagLogCode(4, 74, "IDE_40720 %s %lu %s %lu", error.lpszError ? error.lpszError : "",
                     static_cast<unsigned long>(error.ulLowLevelError),
                     error.lpszComponent ? error.lpszComponent : "",
                     static_cast<unsigned long>(error.ulContext));
  }
  MAPIFreeBuffer(*record);
  *record = nullptr;
}

}  // namespace qvexch
