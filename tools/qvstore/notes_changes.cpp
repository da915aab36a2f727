/*
 * Turns two JSON dumps of Notes databases into a plain-language report of what changed.
 * describeNotesChanges pairs databases by server and path regardless of case, and pairs their
 * documents by UNID, leaving views out. Each document pair goes to describeNote, which compares
 * items by name and writes one line per changed item, folding all filter items into one line.
 * Values reach the report through notesValueText, which shows key texts only as set with a
 * character count and turns yes/no texts, numbers, times and lists into words. noteLabel and
 * databaseLabel name what each block of lines is about.
 */
#include "notes_changes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "quoted_text.h"

namespace qvstore {
namespace {

using nlohmann::json;

// Pairs an item name with the words the report shows for it. notesMeaningOf compares the names
// without regard to case.
struct NotesMeaning {
  const char* item;
  const char* words;
};

// The Account document's items a person cares about, in words.
constexpr NotesMeaning kNotesMeanings[] = {
    {"PIN", "device PIN"},
    {"DeviceAddress", "device address (the PIN as a number)"},
    {"DeviceIdType", "kind of device address"},
    {"NetworkType", "device network"},
    {"PINTime", "time the PIN was recorded"},
    {"DeviceCapabilities", "device capabilities as the device reported them"},
    {"RoutingInfo", "routing of mail to the device"},
    {"Signature", "signature"},
    {"ServiceBook", "service name on the device"},
    {"DontSaveInSentItems", "do not keep mail sent from the device in the Sent folder"},
    {"ForwardToHandheldByDefault", "mail that no filter matches goes to the device"},
    {"ForwardToHandheldByDefaultFlag", "mail that no filter matches goes to the device (flag)"},
    {"Disabled", "redirection turned off"},
    {"RedirectFromSelectedFolders", "redirect from the selected folders"},
    {"AutoGenerateKey", "generate keys automatically"},
    {"KeyDate", "date of the encryption key"},
    {"KVNEncryptionKeyType", "kind of encryption key"},
    {"KVNCurrentEncryptionKeyId", "current triple-DES key's identifier"},
    {"KVNCurrentEncryptionKeyText", "current triple-DES key"},
    {"KVNPendingEncryptionKeyId", "pending triple-DES key's identifier"},
    {"KVNPendingEncryptionKeyText", "pending triple-DES key"},
    {"KVNPreviousEncryptionKeyId", "previous triple-DES key's identifier"},
    {"KVNPreviousEncryptionKeyText", "previous triple-DES key"},
    {"KVNCurrentEncryptionAESKeyId", "current AES key's identifier"},
    {"KVNCurrentEncryptionAESKeyText", "current AES key"},
    {"KVNCurrentEncryptionAESKeyType", "current AES key's kind"},
    {"KVNPendingEncryptionAESKeyId", "pending AES key's identifier"},
    {"KVNPendingEncryptionAESKeyText", "pending AES key"},
    {"KVNPendingEncryptionAESKeyType", "pending AES key's kind"},
    {"KVNPreviousEncryptionAESKeyId", "previous AES key's identifier"},
    {"KVNPreviousEncryptionAESKeyText", "previous AES key"},
    {"KVNPreviousEncryptionAESKeyType", "previous AES key's kind"},
    {"ITPolicyReceivedTime", "time the IT policy was delivered"},
    {"ITPolicyDeviceInjectionStatus", "IT policy delivery"},
    {"ITPolicySentTime", "time the IT policy was sent"},
    {"OTACalendarForwardControl", "wireless calendar updates"},
    {"InCradle", "in the cradle"},
};

// Settings kept as the texts "1" and "0".
const std::set<std::string> kYesNo = {"DontSaveInSentItems",
                                      "ForwardToHandheldByDefault",
                                      "ForwardToHandheldByDefaultFlag",
                                      "Disabled",
                                      "RedirectFromSelectedFolders",
                                      "AutoGenerateKey"};

// Works on its own copy. Each char is taken as unsigned char so tolower stays defined for bytes
// above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Item names are case-insensitive in Notes: a dump may spell one either way.
std::string notesMeaningOf(const std::string& item) {
  // Both sides are lowered on every comparison, and the label keeps the dump's own spelling, so
  // "pin" reads "device PIN (pin)".
  for (const NotesMeaning& m : kNotesMeanings)
    if (lower(item) == lower(m.item)) return std::string(m.words) + " (" + item + ")";
  return shownOnOneLine(item);
}

// The size test returns false for a tail longer than s and keeps compare in range.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The items that hold key texts (current, pending and previous; triple-DES and AES).
bool isKeyText(const std::string& name) { return endsWith(lower(name), "keytext"); }

// "2024-02-01T09:30:00.00Z/85" -> "2024-02-01 09:30:00 GMT".
std::string timeText(const json& value) {
  // A value that is not text is shown as its JSON.
  if (!value.is_string()) return shownOnOneLine(value.dump());
  std::string t = value.get<std::string>();
  // Only text at least 19 long with 'T' at index 10 is reshaped. Everything after the seconds is
  // dropped and " GMT" appended, while shorter or other text is shown unchanged.
  if (t.size() >= 19 && t[10] == 'T') t = t.substr(0, 10) + " " + t.substr(11, 8) + " GMT";
  return shownOnOneLine(t);
}

std::string numberText(const std::string& name, const json& value) {
  // A value that is not a number is shown as its JSON.
  if (!value.is_number()) return shownOnOneLine(value.dump());
  const double v = value.get<double>();
  // Fractions and values beyond the unsigned 32-bit range stay plain JSON, so the cast below never
  // overflows.
  if (std::floor(v) != v || std::fabs(v) > 4294967295.0) return value.dump();
  const auto n = static_cast<long long>(v);
  // The device address keeps its low 32 bits as eight upper-case hex digits: 305419896 gives
  // "12345678" and -1 gives "FFFFFFFF".
  if (name == "DeviceAddress") {
    char hex[16];
    (void)std::snprintf(hex, sizeof hex, "%08llX", n & 0xFFFFFFFFLL);
    return hex;
  }
  std::string text = std::to_string(n);
  // Only 1 counts as delivered, so 0 or 2 read "(not delivered)".
  if (name == "ITPolicyDeviceInjectionStatus")
    text += n == 1 ? " (delivered to the device)" : " (not delivered)";
  if (name == "OTACalendarForwardControl") text += n != 0 ? " (on)" : " (off)";
  if (name == "InCradle") text += n != 0 ? " (yes)" : " (no)";
  return text;
}

// One item's value in words; key texts only say whether they are set.
std::string notesValueText(const std::string& name, const json& item) {
  // A missing type reads as "" and a missing value as JSON null, so an item with neither ends at
  // the dump below as "null".
  const std::string type = item.value("type", "");
  const json& value = item.contains("value") ? item["value"] : json();
  // Key texts are checked before the type, so no item type or value form ever reveals one.
  if (isKeyText(name)) {
    // Whatever the value's form, only whether it is set and how long it is.
    std::size_t characters = 0;
    // Characters are counted over a string or over the string parts of a list, so ["ab", "cde"]
    // counts 5.
    if (value.is_string()) characters = value.get_ref<const std::string&>().size();
    if (value.is_array())
      for (const json& part : value)
        characters += part.is_string() ? part.get_ref<const std::string&>().size() : 0;
    if (characters > 0) return "set (" + std::to_string(characters) + " characters; keys are never shown)";
    // With no characters, null, empty text and lists read "empty". A number, boolean or object
    // reads as set, without a count.
    return value.is_null() || value.is_string() || value.is_array() ? "empty" : "set (keys are never shown)";
  }
  if (type == "text" && value.is_string()) {
    const std::string text = value.get<std::string>();
    // Yes and no are given only for the names in kYesNo, matched case-sensitively, and only for
    // exactly "1" or "0". "2" or "yes" is quoted as it stands.
    if (kYesNo.count(name) != 0 && (text == "1" || text == "0")) return text == "1" ? "yes" : "no";
    return quotedOnOneLine(text);
  }
  // Numbers and times go to their helpers whatever the value's form, and those helpers dump what
  // they cannot read.
  if (type == "number") return numberText(name, value);
  if (type == "time") return timeText(value);
  // A textlist drops empty and non-string entries, so ["", "a"] reads as "a" alone. Time and
  // number lists keep every entry.
  if ((type == "textlist" || type == "timelist" || type == "numberlist") && value.is_array()) {
    std::vector<std::string> parts;
    for (const json& v : value) {
      if (type == "timelist")
        parts.push_back(timeText(v));
      else if (type == "numberlist")
        parts.push_back(shownOnOneLine(v.dump()));
      else if (v.is_string() && !v.get<std::string>().empty())
        parts.push_back(quotedOnOneLine(v.get<std::string>()));
    }
    // An empty array, or one whose entries were all dropped, reads "(empty)". A list type whose
    // value is not an array falls to the dump below.
    if (parts.empty()) return "(empty)";
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    return joined;
  }
  return shownOnOneLine(value.dump());
}

// Items are keyed by exact name, with a later duplicate winning and "" for a missing name.
// Matching is case-sensitive, unlike notesMeaningOf, so an item whose spelling changes case reads
// as one removed and one added.
std::map<std::string, json> itemsByName(const json& note) {
  std::map<std::string, json> items;
  if (note.contains("items"))
    for (const json& item : note["items"]) items[item.value("name", "")] = item;
  return items;
}

// Returns "" both when the item is missing and when its value is not text, so callers cannot tell
// these apart from empty text.
std::string itemValue(const std::map<std::string, json>& items, const std::string& name) {
  auto it = items.find(name);
  if (it == items.end() || !it->second.contains("value") || !it->second["value"].is_string()) return {};
  return it->second["value"].get<std::string>();
}

// "an Appointment", "a Task": the article the word's first letter asks for.
std::string withArticle(const std::string& word) {
  // Only the first character is tested, and only against the five vowel letters.
  const bool vowel = !word.empty() && std::strchr("AEIOUaeiou", word[0]) != nullptr;
  return (vowel ? "an " : "a ") + word;
}

// "the Account document of CN=Jane Doe/O=Acme", "the profile note kvn_configuration_info_public", ...
std::string noteLabel(const json& note) {
  // A profile note is named first, whatever its Form. Next comes an Account document, by its
  // Username. Any other note is named by its form with an article, plus its subject.
  auto items = itemsByName(note);
  const std::string form = itemValue(items, "Form");
  if (note.contains("profile"))
    return "the profile note \"" + shownOnOneLine(note["profile"].value("name", "")) + "\"";
  if (form == "Account") return "the Account document of " + shownOnOneLine(itemValue(items, "Username"));
  std::string label = form.empty() ? "a document" : shownOnOneLine(withArticle(form)) + " document";
  const std::string subject = itemValue(items, "Subject");
  if (!subject.empty()) label += " \"" + shownOnOneLine(subject) + "\"";
  return label;
}

// Items are compared as whole JSON, so a change of type alone with the same value still counts as
// a change.
void describeNote(std::ostringstream& out, const json& before, const json& after) {
  auto was = itemsByName(before);
  auto now = itemsByName(after);
  std::vector<std::string> lines;
  bool filtersChanged = false;
  std::set<std::string> names;
  for (const auto& [name, item] : was) names.insert(name);
  for (const auto& [name, item] : now) names.insert(name);
  for (const std::string& name : names) {
    auto w = was.find(name);
    auto n = now.find(name);
    if (w != was.end() && n != now.end() && w->second == n->second) continue;
    // The filter rules are ten parallel lists: one line says they changed.
    if (name.rfind("Filter", 0) == 0) {
      filtersChanged = true;
      continue;
    }
    if (w == was.end()) {
      lines.push_back(notesMeaningOf(name) + ": now " + notesValueText(name, n->second) + " (was not there)");
    } else if (n == now.end()) {
      lines.push_back(notesMeaningOf(name) + ": removed (was " + notesValueText(name, w->second) + ")");
    } else {
      const std::string from = notesValueText(name, w->second);
      const std::string to = notesValueText(name, n->second);
      // A key replaced by another of the same length reads the same in words.
      lines.push_back(notesMeaningOf(name) + ": now " + to +
                      (from == to ? " (replaced)" : " (was " + from + ")"));
    }
  }
  // The count is the non-empty strings in the after side's FilterNames. When that item is gone or
  // not a list the count is 0, and the line still says "written".
  if (filtersChanged) {
    int count = 0;
    auto it = now.find("FilterNames");
    if (it != now.end() && it->second.contains("value") && it->second["value"].is_array())
      for (const json& v : it->second["value"])
        count += v.is_string() && !v.get<std::string>().empty() ? 1 : 0;
    lines.push_back("mail filters (the Filter items): written, " + std::to_string(count) +
                    (count == 1 ? " filter" : " filters"));
  }
  // A document with no differences prints nothing, not even its label.
  if (lines.empty()) return;
  out << "  " << noteLabel(after) << ":\n";
  for (const auto& line : lines) out << "    " << line << "\n";
}

// Server and path are lowered and joined, so "Srv/Org" with "Mail.nsf" keys as
// "srv/org!!mail.nsf". A missing server gives a key that starts with "!!".
std::string databaseKey(const json& database) {
  return lower(database.value("server", "")) + "!!" + lower(database.value("path", ""));
}

// A title "Mail" with path "mail.nsf" and no server gives "Mail (mail.nsf)". " on <server>" is
// added only when the database has a server key.
std::string databaseLabel(const json& database) {
  std::string label = database.value("title", "");
  label += (label.empty() ? "" : " ") + std::string("(") + database.value("path", "");
  if (database.contains("server")) label += " on " + database.value("server", "");
  return shownOnOneLine(label + ")");
}

// Documents by UNID; views are design, not data.
std::map<std::string, json> documentsOf(const json& database) {
  // A note without a class counts as a document. Documents are keyed by UNID, so all notes missing
  // one share the "" entry and the last of them wins.
  std::map<std::string, json> notes;
  if (database.contains("notes"))
    for (const json& note : database["notes"])
      if (note.value("class", "document") != "view") notes[note.value("unid", "")] = note;
  return notes;
}

}  // namespace

// Before-side databases are keyed by databaseKey, and a later duplicate replaces the earlier one.
std::string describeNotesChanges(const json& before, const json& after) {
  std::map<std::string, json> earlier;
  if (before.contains("databases"))
    for (const json& database : before["databases"]) earlier[databaseKey(database)] = database;
  std::ostringstream out;
  bool any = false;
  if (after.contains("databases")) {
    for (const json& database : after["databases"]) {
      auto match = earlier.find(databaseKey(database));
      std::ostringstream section;
      // A new database gets this one line, and its documents are not listed.
      if (match == earlier.end()) {
        section << "  a new database\n";
      } else {
        auto was = documentsOf(match->second);
        auto now = documentsOf(database);
        std::map<std::string, int> added;
        // std::map visits documents in UNID order. A UNID found on both sides is compared, and one
        // only after is counted as new.
        for (const auto& [unid, note] : now) {
          auto w = was.find(unid);
          if (w == was.end()) {
            ++added[noteLabel(note)];
          } else {
            describeNote(section, w->second, note);
          }
        }
        // New documents are grouped by label: two unnamed documents read "2 new: a document".
        for (const auto& [label, count] : added)
          section << "  " << (count == 1 ? "new: " : std::to_string(count) + " new: ") << label << "\n";
        // Removed documents are those in the before set whose UNID is absent after.
        for (const auto& [unid, note] : was)
          if (now.find(unid) == now.end()) section << "  removed: " << noteLabel(note) << "\n";
        // Erasing the match leaves in `earlier` only the databases that are gone.
        earlier.erase(match);
      }
      // A matched database with no differences prints nothing.
      if (!section.str().empty()) {
        out << databaseLabel(database) << "\n" << section.str();
        any = true;
      }
    }
  }
  // Databases that are gone print in key order, one line each.
  for (const auto& [key, database] : earlier) {
    out << databaseLabel(database) << "\n  removed\n";
    any = true;
  }
  // `any` marks that a line was written, so kNothingChanged appears only when nothing else was.
  if (!any) out << kNothingChanged;
  return out.str();
}

}  // namespace qvstore
