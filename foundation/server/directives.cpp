// Reading the administrator's desktop directives.
#include "kvn/directives.h"

#include <cstring>

#include "xml_text.h"

namespace kvn {
namespace {

// Indexed by permit id minus one: getPermit maps ids 1..kPermitCount onto this order, and
// parseForVersion writes _permits[i] from the element named at index i.
constexpr const char* kPermitElements[DirectivesImpl::kPermitCount] = {
    "permit-run",       "permit-enterprise-mode", "permit-key-gen",     "permit-sbkey-inject",
    "permit-sb-inject", "permit-email-recon",     "permit-otac-enable", "permit-edit-folder-redirection",
};

// Text, comment and other non-element nodes never match, whatever their name.
bool isElement(const pugi::xml_node& node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

pugi::xml_node firstChildElement(const pugi::xml_node& parent, const char* name) {
  for (const pugi::xml_node& child : parent.children()) {
    if (isElement(child, name)) return child;
  }
  return {};
}

// The format version must not pass 1.0, compared as bytes (so "1", "0.9" and
// "1.0" pass).
bool formatVersionSupported(const pugi::xml_node& root) {
  // A missing version attribute is accepted. By the same byte comparison, "1.0.1" and "2" are
  // refused.
  const pugi::xml_attribute version = root.attribute("version");
  if (!version) return true;
  return std::strcmp(version.value(), "1.0") <= 0;
}

// A "lang" attribute: decimal, or hexadecimal after "0x" / "0X".
bool languageMatches(const pugi::xml_node& message, std::uint32_t language) {
  const pugi::xml_attribute lang = message.attribute("lang");
  if (!lang) return false;
  const std::string value = xml::valueOf(lang);
  // Only the prefix chooses the base, and it is stripped before the base-16 parse: lang="0x409"
  // and lang="1033" both match language 1033.
  const bool hex = value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const std::uint32_t id =
      hex ? xml::parseUnsigned32(std::string_view(value).substr(2), 16) : xml::parseUnsigned32(value, 10);
  return id == language;
}

}  // namespace

// One process-wide instance, created on the first call. getDirectives hands out this same pointer.
DirectivesImpl* DirectivesImpl::instance() {
  static DirectivesImpl directives;
  return &directives;
}

bool DirectivesImpl::getPermit(int id, bool* out) const {
  if (out == nullptr) return false;
  // An out-of-range id still writes false to *out, so the caller sees a denial as well as the
  // failed return.
  if (id < 1 || id > kPermitCount) {
    *out = false;
    return false;
  }
  *out = _permits[static_cast<std::size_t>(id - 1)];
  return true;
}

bool DirectivesImpl::getUserMessage(int index, const char** out) const {
  if (out == nullptr) return false;
  *out = nullptr;
  // Only one message is held, so any index but 0, or an empty message, gives false with *out left
  // null. The returned pointer lasts until the next parse clears or replaces _userMessage.
  if (index != 0 || _userMessage.empty()) return false;
  *out = _userMessage.c_str();
  return true;
}

void DirectivesImpl::restoreDefaults() {
  _userMessage.clear();
  _permits.fill(true);
}

bool DirectivesImpl::parse(const char* xmlText, std::size_t length) {
  return parseForVersion(xmlText, length, getProgramVersion());
}

bool DirectivesImpl::parseForVersion(const char* xmlText, std::size_t length,
                                     const std::string& programVersion) {
  // Defaults are restored first, so every failure below leaves all permits true and no message,
  // never values from an earlier parse.
  restoreDefaults();
  if (xmlText == nullptr || length == 0) return false;
  pugi::xml_document doc;
  if (!xml::loadDocument(xmlText, length, doc)) return false;
  const pugi::xml_node root = doc.document_element();
  if (!root || !isElement(root, "desktop-directives") || !formatVersionSupported(root)) return false;

  const DirectivesVersion version = DirectivesVersion::parse(programVersion);
  pugi::xml_node desktop;
  // The first desktop whose QVRelayVersion is absent, empty, or parses to a range containing the
  // program version is used. A range that fails to parse skips that element.
  for (const pugi::xml_node& child : root.children()) {
    if (!isElement(child, "desktop")) continue;
    const pugi::xml_attribute range = child.attribute("QVRelayVersion");
    DirectivesVersionRange parsed;
    if (!range || range.value()[0] == '\0' ||
        (DirectivesVersionRange::parse(xml::valueOf(range), parsed) && parsed.contains(version))) {
      desktop = child;
      break;
    }
  }
  // No matching desktop is not an error: the defaults stand and the call succeeds.
  if (!desktop) return true;

  pugi::xml_node message;
  pugi::xml_node firstMessage;
  for (const pugi::xml_node& child : desktop.children()) {
    if (!isElement(child, "user-message")) continue;
    if (!firstMessage) firstMessage = child;
    // A message with a matching lang wins; otherwise the first user-message in document order is
    // used.
    if (languageMatches(child, _language)) {
      message = child;
      break;
    }
  }
  if (!message) message = firstMessage;
  if (message) _userMessage = xml::textContentOf(message);

  for (int i = 0; i < kPermitCount; ++i) {
    const pugi::xml_node permit = firstChildElement(desktop, kPermitElements[i]);
    // Only an exact value of "true" grants. Any other value, or no value attribute, denies. A
    // missing element keeps the default of true.
    if (permit)
      _permits[static_cast<std::size_t>(i)] = std::strcmp(permit.attribute("value").value(), "true") == 0;
  }
  return true;
}

int getDirectives(MailServer::Directives** out) {
  // Returns 0 with the singleton, or -1 for a null out pointer.
  if (out == nullptr) return -1;
  *out = DirectivesImpl::instance();
  return 0;
}

}  // namespace kvn
