/*
 * Turns two JSON dumps of a MAPI data folder into a plain-language report of what changed.
 * describeMapiChanges pairs mailboxes by name. describeMailbox pairs folders by path and messages
 * by their index in the folder, and describeMessage compares the union of property names on each
 * pair. Every value reaches the report through valueText, which shows keys only as set or empty
 * with a length, shows other binary values only as a byte count, and decodes the PIN record, dump
 * times and the key date. A PIN record that is not hex throws std::invalid_argument through all of
 * these to the caller.
 */
#include "mapi_changes.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "quoted_text.h"

namespace qvstore {
namespace {

using nlohmann::json;

// Pairs a property tag, spelled exactly as the dump writes it, with the words the report puts in
// front of it.
struct Meaning {
  const char* tag;
  const char* words;
};

// The handheld configuration message's settings a person cares about, in words.
constexpr Meaning kMeanings[] = {
    {"0x60100102", "device PIN"},
    {"0x6015001E", "service identifier"},
    {"0x601B001E", "pending service identifier"},
    {"0x600C001E", "mail server"},
    {"0x6009001E", "relay server address"},
    {"0x601A001E", "pending mail server"},
    {"0x6029001E", "routing table"},
    {"0x602A001E", "pending routing table"},
    {"0x60270040", "time the service was activated"},
    {"0x60280040", "time of the pending activation"},
    {"0x601D001E", "signature"},
    {"0x60060003", "redirection to the device"},
    // These two are kept inverted; the words say what a stored 1 means.
    {"0x60210003", "do not keep mail sent from the device in Sent Items"},
    {"0x60220003", "redirect from the selected folders (not the Inbox only)"},
    {"0x60250040", "time the folders were selected"},
    {"0x60050102", "mail filters"},
    {"0x60140003", "mail filters present"},
    {"0x6016001E", "address mail from the device shows"},
    {"0x601C001E", "service name on the device"},
    {"0x6041001E", "mailbox name"},
    {"0x60230003", "calendar synchronization"},
    {"0x60300102", "IT policy"},
    {"0x60020102", "pending triple-DES key"},
    {"0x60030102", "current triple-DES key"},
    {"0x60040102", "previous triple-DES key"},
    {"0x60900102", "pending AES key"},
    {"0x60910102", "current AES key"},
    {"0x60920102", "previous AES key"},
    {"0x600B0003", "date of the current key"},
    {"0x600A0003", "warn before keys expire"},
    {"0x60810102", "device capabilities as the device reported them"},
    {"0x60700003", "redirection from Sent Items"},
    {"0x60710040", "time redirection from Sent Items began"},
    {"0x60380003", "ALP enabled"},
    {"0x602D0003", "browser service on the device (user)"},
    {"0x602E0003", "browser service on the device (server)"},
};

// The six key tags of kMeanings. isKey compares against them after lowering and dropping
// underscores, so each entry must itself be lowercase with no underscores.
constexpr const char* kKeyTags[] = {"0x60020102", "0x60030102", "0x60040102",
                                    "0x60900102", "0x60910102", "0x60920102"};

// A tag as a dump or a fixture may write it ("0x6002_0102", "0X60020102").
bool isKey(const std::string& tag) {
  // Underscores are dropped and letters lowered, so "0X6002_0102" becomes "0x60020102" and
  // matches. The cast to unsigned char keeps tolower defined for bytes above 127.
  std::string plain;
  for (const char c : tag)
    if (c != '_') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* k : kKeyTags)
    if (plain == k) return true;
  return false;
}

// Matching is exact and case-sensitive, unlike isKey. A tag written with underscores or an
// upper-case X gets no words and is shown as it stands.
std::string meaningOf(const std::string& tag) {
  for (const Meaning& m : kMeanings)
    if (tag == m.tag) return std::string(m.words) + " (" + tag + ")";
  return shownOnOneLine(tag);
}

// Reads four bytes at byte offset `byte` of a hex string as a little-endian number, taking the
// highest byte first and shifting it up: "78563412" at offset 0 gives 0x12345678. The string must
// hold (byte + 4) * 2 digits, or substr or stoul throws.
std::uint32_t le32(const std::string& hex, std::size_t byte) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<std::uint32_t>(std::stoul(hex.substr((byte + i) * 2, 2), nullptr, 16));
  return v;
}

// One value in words. Keys only say that they are set; other bytes only
// their length, as they may hold anything.
std::string valueText(const std::string& key, const json& value) {
  if (isKey(key)) {
    // Whatever the value's form (a fixture may give bytes as a list of hex
    // texts), only whether it is set and how long it is.
    std::string hex;
    // The key's hex is gathered from a string, or from the string parts of an array, where
    // non-string parts add nothing.
    if (value.is_string()) hex = value.get<std::string>();
    if (value.is_array())
      for (const json& part : value) hex += part.is_string() ? part.get<std::string>() : std::string();
    // With no digits, null, empty text and an empty or all-non-string list read "empty". Any other
    // form (a number, a boolean, an object) still reads as set, without a length.
    if (hex.empty())
      return value.is_null() || value.is_string() || value.is_array() ? "empty"
                                                                      : "set (keys are never shown)";
    // {type, text[32], key length, key bytes[32]}, little-endian.
    if (hex.size() == 144 && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
      return "set (" + std::to_string(le32(hex, 36)) + " key bytes; keys are never shown)";
    // Only the 144-digit record (4 + 32 + 4 + 32 bytes) has its length field read, at byte 36.
    // Every other value counts its digits halved, rounding down, so 64 digits read as 32 bytes.
    return "set (" + std::to_string(hex.size() / 2) + " bytes; keys are never shown)";
  }
  // Only a text PIN value is decoded. Any other form of this tag falls through to the boolean
  // check and then to the raw dump at the end.
  if (key == "0x60100102" && value.is_string()) {
    const std::string hex = value.get<std::string>();
    // Lengths other than 40 digits are not decoded: empty text reads "empty", and 38 digits read
    // "19 bytes".
    if (hex.size() != 40) return hex.empty() ? "empty" : std::to_string(hex.size() / 2) + " bytes";
    // Only an earlier dump edited by hand can hold other characters here.
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      // Nothing here catches this exception, so the whole report fails.
      throw std::invalid_argument(meaningOf(key) + ": " + quotedOnOneLine(hex) +
                                  " is not a PIN record (20 bytes as 40 hex digits)");
    }
    // The PIN is the four bytes at offset 4, read little-endian and printed as eight upper-case
    // hex digits, so "78563412" there gives "12345678". Sixteen chars hold the eight digits and
    // the terminator.
    char pin[16];
    (void)std::snprintf(pin, sizeof pin, "%08X", le32(hex, 4));
    return pin;
  }
  // Blobs are tags ending in 0102, names containing PT_BINARY, PR_ENTRYID and PR_SEARCH_KEY. The
  // size test keeps compare inside short keys.
  const bool bytes = key.size() >= 4 && (key.compare(key.size() - 4, 4, "0102") == 0 ||
                                         key.find("PT_BINARY") != std::string::npos || key == "PR_ENTRYID" ||
                                         key == "PR_SEARCH_KEY");
  // A blob's content is never shown, only half its digit count: "abcd" reads "2 bytes" and ""
  // reads "empty".
  if (bytes && value.is_string()) {
    const std::size_t n = value.get<std::string>().size() / 2;
    return n == 0 ? "empty" : std::to_string(n) + (n == 1 ? " byte" : " bytes");
  }
  // Text with the dump's time shape, checked only by its length of 20 and positions 10 and 19, is
  // reshaped to date, time and "UTC". All other text is quoted.
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // Times of the dump ("YYYY-MM-DDTHH:MM:SSZ").
    if (text.size() == 20 && text[10] == 'T' && text[19] == 'Z')
      return shownOnOneLine(text.substr(0, 10) + " " + text.substr(11, 8) + " UTC");
    return quotedOnOneLine(text);
  }
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  // Only the key date's integers are read as seconds since 1970, through gmtime_r and strftime. If
  // either fails, or for any other integer, the value falls to the raw dump below.
  if (key == "0x600B0003" && value.is_number_integer()) {
    // Seconds since 1970.
    const auto seconds = static_cast<std::time_t>(value.get<std::int64_t>());
    std::tm t{};
    char text[32];
    if (gmtime_r(&seconds, &t) != nullptr &&
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &t) > 0)
      return text;
  }
  // The fallback for every form not matched above is the value's compact JSON text on one line.
  return shownOnOneLine(value.dump());
}

// Class comes from PR_MESSAGE_CLASS_A before _W, and the subject from PR_SUBJECT_W before _A. With
// neither, the label is just "a message".
std::string messageLabel(const json& message) {
  const json props = message.value("props", json::object());
  const std::string type = props.value("PR_MESSAGE_CLASS_A", props.value("PR_MESSAGE_CLASS_W", ""));
  // Only this exact class gets the fixed name, and its subject is not added.
  if (type == "KVN.Quorvel.Handheld.Config") return "the handheld configuration message";
  std::string label = type.empty() ? "a message" : "a message (" + shownOnOneLine(type) + ")";
  const std::string subject = props.value("PR_SUBJECT_W", props.value("PR_SUBJECT_A", ""));
  if (!subject.empty()) label += " \"" + shownOnOneLine(subject) + "\"";
  return label;
}

// The std::set holds every property named on either side once, in sorted order, so a message's
// lines come out sorted by tag or name.
void describeMessage(std::ostringstream& out, const json& before, const json& after) {
  const json was = before.value("props", json::object());
  const json now = after.value("props", json::object());
  std::set<std::string> keys;
  for (const auto& [key, value] : was.items()) keys.insert(key);
  for (const auto& [key, value] : now.items()) keys.insert(key);
  std::vector<std::string> lines;
  // An empty value reads as none: a setting written empty where it was not there is no change.
  auto present = [](const json& props, const std::string& key) {
    // contains is checked first because operator[] on a const object needs the key to exist.
    return props.contains(key) && props[key] != json("") && props[key] != json::array();
  };
  for (const std::string& key : keys) {
    const bool had = present(was, key);
    const bool has = present(now, key);
    if (!had && !has) continue;
    // Equal JSON values on both sides are no change, whatever their form.
    if (had && has && was[key] == now[key]) continue;
    if (!had) {
      lines.push_back(meaningOf(key) + ": now " + valueText(key, now[key]) + " (was not there)");
    } else if (!has) {
      lines.push_back(meaningOf(key) + ": removed (was " + valueText(key, was[key]) + ")");
    } else {
      const std::string from = valueText(key, was[key]);
      const std::string to = valueText(key, now[key]);
      // A key or blob replaced by another of the same length reads the same in words.
      lines.push_back(meaningOf(key) + ": now " + to + (from == to ? " (replaced)" : " (was " + from + ")"));
    }
  }
  // Recipients and attachments are compared as whole arrays, so any change inside them is one
  // line, and a missing list equals an empty one.
  if (before.value("recipients", json::array()) != after.value("recipients", json::array()))
    lines.push_back("recipients changed");
  if (before.value("attachments", json::array()) != after.value("attachments", json::array()))
    lines.push_back("attachments changed");
  // A message with no differences prints nothing, not even its label.
  if (lines.empty()) return;
  out << "  " << messageLabel(after) << ":\n";
  for (const auto& line : lines) out << "    " << line << "\n";
}

// A later folder with the same path replaces the earlier one, and a folder without a path is keyed
// "".
std::map<std::string, json> foldersOf(const json& mailbox) {
  std::map<std::string, json> folders;
  for (const json& folder : mailbox.value("folders", json::array()))
    folders[folder.value("path", "")] = folder;
  return folders;
}

// One mailbox: its folders' messages by their place in the folder (a dump
// lists them in the order they were made, so the new ones come last).
void describeMailbox(std::ostringstream& out, const json& before, const json& after) {
  // `was` is a copy whose matched folders are erased as the after side is walked, so what remains
  // at the end are the folders that are gone.
  auto was = foldersOf(before);
  for (const auto& [path, folder] : foldersOf(after)) {
    std::ostringstream section;
    auto match = was.find(path);
    const json now = folder.value("messages", json::array());
    const json then = match == was.end() ? json::array() : match->second.value("messages", json::array());
    if (match == was.end()) section << "  a new folder\n";
    // New messages are grouped by label, so three with the same label read "3 new: ...". std::map
    // prints the groups in label order.
    std::map<std::string, int> added;
    // Message i before is compared with message i after. Indices past the old count are new, and
    // old indices past the new count are removed.
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (i < then.size())
        describeMessage(section, then[i], now[i]);
      else
        ++added[messageLabel(now[i])];
    }
    for (const auto& [label, count] : added)
      section << "  " << (count == 1 ? "new: " : std::to_string(count) + " new: ") << label << "\n";
    for (std::size_t i = now.size(); i < then.size(); ++i)
      section << "  removed: " << messageLabel(then[i]) << "\n";
    if (match != was.end()) was.erase(match);
    // A folder prints only if its section holds a line, which a new folder always does.
    if (!section.str().empty())
      out << "mailbox \"" << shownOnOneLine(after.value("name", "")) << "\", " << shownOnOneLine(path) << "\n"
          << section.str();
  }
  // The removed folder is printed with the after mailbox's name, which equals the before name
  // because mailboxes are paired by name.
  for (const auto& [path, folder] : was)
    out << "mailbox \"" << shownOnOneLine(after.value("name", "")) << "\", " << shownOnOneLine(path)
        << "\n  removed\n";
}

}  // namespace

// Mailboxes are keyed by name, with "" when it is missing and a later duplicate replacing the
// earlier one. A new mailbox gets one line and no folder details. Matched ones are erased, so the
// rest print as removed in name order.
std::string describeMapiChanges(const json& before, const json& after) {
  std::map<std::string, json> earlier;
  for (const json& mailbox : before.value("mailboxes", json::array()))
    earlier[mailbox.value("name", "")] = mailbox;
  std::ostringstream out;
  for (const json& mailbox : after.value("mailboxes", json::array())) {
    auto match = earlier.find(mailbox.value("name", ""));
    if (match == earlier.end()) {
      out << "mailbox \"" << shownOnOneLine(mailbox.value("name", "")) << "\"\n  a new mailbox\n";
      continue;
    }
    describeMailbox(out, match->second, mailbox);
    earlier.erase(match);
  }
  for (const auto& [name, mailbox] : earlier)
    out << "mailbox \"" << shownOnOneLine(name) << "\"\n  removed\n";
  // Profiles are compared as one whole array, so any difference is a single line.
  if (before.value("profiles", json::array()) != after.value("profiles", json::array()))
    out << "profiles changed\n";
  // kNothingChanged is written only when no other line was.
  if (out.str().empty()) out << kNothingChanged;
  return out.str();
}

}  // namespace qvstore
