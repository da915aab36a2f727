/*
 * Copies a reply into a ByteBlock that owns a new[] array. The block is emptied first, so a
 * zero-length reply or a failed allocation leaves it empty. Returns 0 on success, -1 for bad
 * arguments and -3 when allocation fails.
 */
#include "kvn/byte_block.h"

#include <cstring>
#include <new>

namespace qvconfig {

void ByteBlock::reset() {
  delete[] data;
  data = nullptr;
  length = 0;
}

int desktopDataCallback(void* context, const std::uint8_t* data, int length) {
  auto* block = static_cast<ByteBlock*>(context);
  if (block == nullptr || length < 0 || (data == nullptr && length > 0)) return -1;
  block->reset();
  if (length == 0) return 0;
  block->data = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length)];
  if (block->data == nullptr) return -3;
  std::memcpy(block->data, data, static_cast<std::size_t>(length));
  block->length = length;
  return 0;
}

}  // namespace qvconfig
