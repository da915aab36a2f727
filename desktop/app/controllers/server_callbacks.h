// The callbacks the program hands to the server plug-in. They run on the
// thread that called the slot (the main thread, apart from the calendar
// slots). A null context or text gives -1.
#pragma once

#include <cstdint>
#include <string>

namespace qvconfig {

// Slot 8; context: MailServerCallbackController. A non-empty text is shown
// as a warning over the main dialog; 0.
int itPolicyCallback(void* context, const char* text);
// Slot 26; context: MailServerCallbackController. The text goes to the
// General page's controller; 0.
int signatureTextCallback(void* context, const char* text);
// Slot 18; context: the FiltersPage. The page's rule list from the blob; the
// load result, 0 for an empty blob.
int filtersBlobCallback(void* context, const std::uint8_t* blob, int length);

// Slot 31; context: a std::string that receives a copy of the text; 0.
int routingTextCallback(void* context, const char* text);

// What an address slot delivered: the address widened from the ANSI code
// page, and whether a text came at all.
struct DeliveredAddress {
  std::u16string text;
  bool delivered = false;
};
// Slots 28 and 29; context: DeliveredAddress; 0.
int addressTextCallback(void* context, const char* text);

}  // namespace qvconfig
