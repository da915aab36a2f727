// Opening and creating messages (message.cpp) and folders (folder.cpp).
#pragma once

#include "objects.h"

namespace mapi::detail {

// A saved message or folder is handed out only once its properties are read.
HRESULT openMessage(std::shared_ptr<Mailbox> box, const ObjectRow& row, bool writable, bool embedded,
                    IMessage** out);
IMessage* newMessage(std::shared_ptr<Mailbox> box, std::int64_t folder, bool associated);
HRESULT openFolder(StoreContext store, const ObjectRow& row, bool writable, IMAPIFolder** out);

}  // namespace mapi::detail
