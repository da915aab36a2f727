// Opening and creating messages (message.cpp) and folders (folder.cpp).
#pragma once

#include "objects.h"

namespace mapi::detail {

IMessage* openMessage(std::shared_ptr<Mailbox> box, const ObjectRow& row, bool writable, bool embedded);
IMessage* newMessage(std::shared_ptr<Mailbox> box, std::int64_t folder, bool associated);
IMAPIFolder* openFolder(StoreContext store, const ObjectRow& row, bool writable);

}  // namespace mapi::detail
