// MAPI's linked allocations. Every block carries a small header; blocks
// allocated "more" on a parent hang on the parent's chain and are freed
// with it.
#include <cstdlib>
#include <cstring>
#include <new>

#include "faults.h"
#include "mapi/mapi.h"

namespace mapi {
namespace {

constexpr std::uint32_t kRootMagic = 0x4D415049;  // "MAPI"
constexpr std::uint32_t kMoreMagic = 0x4D4F5245;  // "MORE"

struct alignas(16) Header {
  std::uint32_t magic;
  Header* next;  // the chain of blocks allocated on a root
};

Header* headerOf(void* block) {
  return reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header));
}

void* allocate(ULONG size, std::uint32_t magic) {
  void* raw = std::calloc(1, sizeof(Header) + size);
  if (!raw) return nullptr;
  auto* header = static_cast<Header*>(raw);
  header->magic = magic;
  header->next = nullptr;
  return static_cast<char*>(raw) + sizeof(Header);
}

}  // namespace

HRESULT MAPIAllocateBuffer(ULONG size, void** buffer) {
  if (!buffer) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  QV_MAPI_CALL("MAPIAllocateBuffer");
  *buffer = allocate(size, kRootMagic);
  return *buffer ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer) {
  if (!buffer) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  QV_MAPI_CALL("MAPIAllocateMore");
  if (!parent) return MAPI_E_INVALID_PARAMETER;
  Header* root = headerOf(parent);
  if (root->magic != kRootMagic) return MAPI_E_INVALID_PARAMETER;
  void* block = allocate(size, kMoreMagic);
  if (!block) return MAPI_E_NOT_ENOUGH_MEMORY;
  Header* header = headerOf(block);
  header->next = root->next;
  root->next = header;
  *buffer = block;
  return S_OK;
}

ULONG MAPIFreeBuffer(void* buffer) {
  if (!buffer) return 0;
  Header* root = headerOf(buffer);
  // Only roots are freed; a block allocated "more" goes with its root.
  if (root->magic != kRootMagic) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
  Header* chain = root->next;
  while (chain) {
    Header* next = chain->next;
    chain->magic = 0;
    std::free(chain);
    chain = next;
  }
  root->magic = 0;
  std::free(root);
  return 0;
}

void FreeProws(SRowSet* rows) {
  if (!rows) return;
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}

void FreePadrlist(ADRLIST* list) { FreeProws(list); }

}  // namespace mapi
