/*
 * Builds the Notes test world and reads it back. The constructor loads the demo fixture, can
 * provision its Account note, applies the caller's edits, seeds the Notes data folder from the
 * result, then writes registry files that point the program at that folder and at the fixture's
 * first server. After a run, `dump` turns the data folder back into fixture JSON, and `account`
 * and `accountValue` find the Account document's items in that dump. `accountBytes` reads the same
 * items' raw bytes from the profiles database, and `changedItems` compares two readings by item
 * name.
 */
#include "e2e_world.h"

#include <gtest/gtest.h>

#include "notes/fixture.h"
#include "stored_bytes.h"

namespace qve2e {

namespace fs = std::filesystem;
using win::testing::readFile;

// Types the demo password (the same text as kNotesPassword) into control 1001 of dialog 104,
// presses button 1 and waits for dialog 108.
const char* const kLogOn =
    "# Log on through the Notes login dialog.\n"
    "wait 104 for the Notes login dialog\n"
    "type 1001 quorvel-demo\n"
    "click 1\n"
    "wait 108 for the main dialog\n";

namespace {

// Returns the first note in the profiles database that has the item Form = Account, or null when
// there is none. The pointer points into `fixture`, so it stays valid only while its note arrays
// are not reshaped. The path uses the fixture's mixed case.
json* accountNote(json& fixture) {
  for (json& database : fixture["databases"]) {
    if (database.value("path", "") != "QVH\\QuorvelProfiles.nsf") continue;
    for (json& note : database["notes"])
      for (const json& item : note["items"])
        if (item.value("name", "") == "Form" && item.value("value", "") == "Account") return &note;
  }
  return nullptr;
}

}  // namespace

// Only the first item with a matching name is replaced, and it is replaced whole, so any fields
// other than name, type and value are dropped. When no item matches, the item is appended.
void setAccountItem(json& note, const std::string& name, const std::string& type, const json& value) {
  for (json& item : note["items"]) {
    if (item.value("name", "") == name) {
      item = json{{"name", name}, {"type", type}, {"value", value}};
      return;
    }
  }
  note["items"].push_back(json{{"name", name}, {"type", type}, {"value", value}});
}

namespace {

// The account as a first provisioning of this handheld leaves it.
void provisionAccount(json& fixture) {
  json* account = accountNote(fixture);
  // In this void helper a failed ASSERT only returns from provisionAccount; the constructor goes
  // on with the unprovisioned fixture.
  ASSERT_NE(account, nullptr);
  setAccountItem(*account, "PIN", "text", "2100ABCD");
  setAccountItem(*account, "DeviceAddress", "number", kHandheldPin);
  setAccountItem(*account, "DeviceIdType", "number", 3);
  setAccountItem(*account, "NetworkType", "text", "gprs");
  setAccountItem(*account, "KVNEncryptionKeyType", "text", "KVN_KEY_TYPE_TRIPLE_DES");
  setAccountItem(*account, "KVNCurrentEncryptionKeyId", "text", "0+G+1");
  setAccountItem(*account, "KVNCurrentEncryptionKeyText", "text", kSeededKeyText);
}

}  // namespace

World::World(Seed seed, const json& handheldProfile,
             const std::function<void(json& accountNote)>& adjustAccount,
             const std::function<void(json& fixture)>& adjustFixture)
    : ProgramWorld(QV_NOTES_PROGRAM_DIR, handheldProfile) {
  json fixture = json::parse(readFile(sourceFile("tools/fixtures/notes-demo.json")));
  // Provisioning runs before `adjustAccount`, so the caller's item edits win over the provisioned
  // values.
  if (seed == Seed::Provisioned) provisionAccount(fixture);
  if (adjustAccount) {
    json* account = accountNote(fixture);
    if (account != nullptr)
      adjustAccount(*account);
    else
      ADD_FAILURE() << "the fixture has no Account document";
  }
  if (adjustFixture) adjustFixture(fixture);
  std::string error;
  // A failed load is recorded, but the world is still built, so later checks run against whatever
  // was written.
  if (!notes::fixture::loadFixture(fixture.dump(), notesData().string(), &error))
    ADD_FAILURE() << "the Notes data folder was not seeded: " << error;

  // The user's settings (logging at the detail level, so that every log line
  // is written and checked), the Notes client's install keys and the
  // desktop's time zone.
  const std::string data = notesData().string();
  // The fixture must list at least one server, and it must be a string; otherwise `get` throws.
  writeText(registryFolder() / "HKCU.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
            "\"LoggingLevel\"=dword:00000005\n\n"
            "[HKEY_CURRENT_USER\\Software\\Korvane\\Quorvel]\n"
            "\"NotesServer\"=\"" +
                fixture["servers"][0].get<std::string>() +
                "\"\n"
                "\"NotesINISetting\"=\"1\"\n"
                "\"NotesINI\"=\"" +
                data + "/notes.ini\"\n");
  writeText(registryFolder() / "HKLM.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lotus\\Notes\\Installer]\n"
            "\"VDIR_INI\"=\"" +
                data +
                "\"\n\n"
                "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation]\n"
                "\"StandardName\"=\"Eastern Standard Time\"\n");
}

std::vector<std::string> World::mailEnvironment() const {
  // The desktop keeps the Notes client's zone (notes.ini: Eastern time).
  return {"QV_NOTES_DATA=" + notesData().string(), "TZ=EST5EDT,M3.2.0,M11.1.0"};
}

fs::path World::profilesDatabase() const {
  return notesData() / "servers" / "mail1_acme" / "qvh" / "quorvelprofiles.nsf";
}

json World::dump() const {
  std::string text;
  std::string error;
  if (!notes::fixture::dumpDataFolder(notesData().string(), &text, &error)) {
    ADD_FAILURE() << "the Notes data folder does not read: " << error;
    // An empty object has no "databases", so `account` then returns an empty map without adding a
    // second failure.
    return json::object();
  }
  return json::parse(text);
}

std::map<std::string, json> World::account() const {
  std::map<std::string, json> items;
  const json all = dump();
  if (!all.contains("databases")) return items;
  for (const json& database : all["databases"]) {
    // The dump gives lowercase paths, unlike the fixture read in accountNote.
    if (database.value("path", "") != "qvh\\quorvelprofiles.nsf") continue;
    for (const json& note : database["notes"]) {
      std::map<std::string, json> found;
      // Items are keyed by name, so a later item with the same name overwrites an earlier one.
      for (const json& item : note.value("items", json::array())) found[item.value("name", "")] = item;
      if (found.count("Form") != 0 && found["Form"].value("value", json()) == "Account") return found;
    }
  }
  ADD_FAILURE() << "no Account document";
  return items;
}

json World::accountValue(const std::string& item) const {
  auto items = account();
  auto it = items.find(item);
  // Null both when the item is missing and when it has no "value".
  return it == items.end() ? json() : it->second.value("value", json());
}

std::map<std::string, std::string> World::accountBytes() const {
  // `instr` matches bytes anywhere in the Form value, so any value that merely contains "Account"
  // also selects its note.
  return storedBytes(profilesDatabase(),
                     "SELECT CAST(name AS TEXT), value FROM items WHERE note_id = (SELECT note_id FROM items"
                     " WHERE CAST(name AS TEXT) = 'Form' AND instr(value, CAST('Account' AS BLOB)) > 0)");
}

// Returns names changed or added in `after`, in sorted map order, then names removed from it. For
// example, before {A:1, B:2} and after {B:3, C:4} give [B, C, A].
std::vector<std::string> changedItems(const std::map<std::string, json>& before,
                                      const std::map<std::string, json>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, item] : after) {
    auto was = before.find(name);
    if (was == before.end() || was->second != item) changed.push_back(name);
  }
  for (const auto& [name, item] : before)
    if (after.find(name) == after.end()) changed.push_back(name);
  return changed;
}

}  // namespace qve2e
