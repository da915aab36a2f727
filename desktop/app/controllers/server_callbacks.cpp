/*
 * Copies what a server slot hands over into the object its context names: a warning box, the
 * General controller's signature, the Filters page, a std::string or a DeliveredAddress. The
 * warning and the address are widened from the ANSI code page with kvn::multiByteToWide. The
 * signature and routing texts are kept as bytes.
 */
#include "controllers/server_callbacks.h"

#include <cstring>
#include <string>

#include "controllers/application_controller.h"
#include "kvn/text_convert.h"
#include "pages/filters_page.h"
#include "ui/services.h"

namespace qvconfig {

int itPolicyCallback(void* context, const char* text) {
  if (context == nullptr || text == nullptr) return -1;
  // An empty policy text shows nothing, and a text that fails to widen is dropped without a box.
  if (*text == '\0') return 0;
  auto& controller = *static_cast<MailServerCallbackController*>(context);
  std::u16string wide;
  if (!kvn::multiByteToWide(text, static_cast<int>(std::strlen(text)), wide, 0)) return 0;
  (void)controller.application().messageBoxText(wide, ui::MB_OK | ui::MB_ICONWARNING);
  return 0;
}

int signatureTextCallback(void* context, const char* text) {
  if (context == nullptr || text == nullptr) return -1;
  static_cast<MailServerCallbackController*>(context)->application().generalPC().setSignatureText(text);
  return 0;
}

int filtersBlobCallback(void* context, const std::uint8_t* blob, int length) {
  if (context == nullptr) return -1;
  return static_cast<FiltersPage*>(context)->loadFilterBlob(blob, length);
}

int routingTextCallback(void* context, const char* text) {
  if (context == nullptr || text == nullptr) return -1;
  *static_cast<std::string*>(context) = text;
  return 0;
}

int addressTextCallback(void* context, const char* text) {
  if (context == nullptr || text == nullptr) return -1;
  auto& address = *static_cast<DeliveredAddress*>(context);
  // A text that fails to widen leaves the address empty, yet delivered is still set to true.
  if (!kvn::multiByteToWide(text, static_cast<int>(std::strlen(text)), address.text, 0)) address.text.clear();
  address.delivered = true;
  return 0;
}

}  // namespace qvconfig
