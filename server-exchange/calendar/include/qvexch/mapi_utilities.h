// Small MAPI routines of the calendar reader and the calendar sync state: a
// body stream copied into a Buffer, a binary value copied, the store's root
// folder opened for writing, and a MAPI error record written to the
// diagnostic log. Each reports on the diagnostic channel with a level, a
// message number and a fixed text.
#pragma once

#include "kvn/buffer.h"
#include "mapi/mapi.h"

namespace qvexch {

// Appends up to `limit` bytes of the stream to the buffer, in reads of at
// most 32000 bytes, never asking for more than is left of the limit. True at
// the limit or at the end of the stream (or when a read fails); false when
// the buffer could not take what was read.
bool CopyStreamToBuffer(mapi::IStream* stream, kvn::Buffer& buffer, mapi::ULONG limit);

// Copies the source's bytes into the destination, allocated under `parent`
// (MAPIAllocateMore) when it is given, else with MAPIAllocateBuffer. An empty
// source allocates nothing and answers 0; otherwise the allocation's result
// (nothing copied when it failed).
mapi::HRESULT copyBinaryValue(mapi::SBinary* destination, const mapi::SBinary& source, void* parent);

// The store's root folder opened for writing, or null (logged, with the
// store's own error text).
mapi::IMAPIFolder* openStoreRootFolder(mapi::IMsgStore* store);

// Writes the error record of a successful GetLastError to the diagnostic log,
// then frees it and clears the pointer.
void logMapiError(mapi::HRESULT result, mapi::MAPIERROR** record);

}  // namespace qvexch
