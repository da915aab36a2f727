// The program's side of the server call table handshake.
#include "kvn/server_call_table.h"

#include "kvn/server_log.h"

namespace kvn {
namespace {

// Slots every plug-in must fill.
constexpr bool isRequiredSlot(int slot) {
  return (slot >= 0 && slot <= 11) || (slot >= 14 && slot <= 28) || (slot >= 31 && slot <= 36) || slot == 42;
}

constexpr int kOverrideAddressGet = 29;
constexpr int kOverrideAddressSet = 30;

}  // namespace

bool isServerCallTableAcceptable(const ServerCallTable& table) {
  const auto slots = slotsOf(table);
  for (int slot = 0; slot < kServerCallTableSlots; ++slot) {
    if (isRequiredSlot(slot) && slots[slot] == nullptr) return false;
  }
  // The override address is optional, but a plug-in that reads it must
  // also store it and the other way round.
  return (slots[kOverrideAddressGet] == nullptr) == (slots[kOverrideAddressSet] == nullptr);
}

int acquireServerCallTable(QVSGetCallTableFunction entry, ServerCallTable* table) {
  serverLog(4, "LM_0100\tGetting the server call table.");
  if (table != nullptr) *table = ServerCallTable{};
  const bool accepted =
      entry != nullptr && table != nullptr && entry(table) == 0 && isServerCallTableAcceptable(*table);
  if (accepted) return 0;
  if (table != nullptr) *table = ServerCallTable{};
  serverLog(1, "LM_1007\tError getting server call table.");
  return -1;
}

}  // namespace kvn
