/*
 * Builds the Exchange test world: it loads the demo MAPI fixture, optionally provisioned with this
 * handheld's PIN and a seeded key, into the world's MAPI data folder, and writes the logger and
 * time-zone registry keys. The readers go back through dump, which turns the MAPI folder into
 * fixture JSON again. configuration and configurationBytes both find the same configuration
 * message, by its message class. currentKey and currentKeyId decode the 144-hex-digit key record
 * that provisionConfiguration writes.
 */
#include "exchange_world.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "mapi/fixture.h"
#include "stored_bytes.h"
#include "win/testing/time_zone_keys.h"

namespace qve2e {

namespace fs = std::filesystem;
using win::testing::readFile;

const char* const kExchangeLogOn =
    "# Log on through MAPI's profile chooser: Jane's profile.\n"
    "wait 7101 for MAPI's profile chooser\n"
    "click 1\n"
    "wait 108 for the main dialog\n";

namespace {

constexpr const char* kConfigClass = "KVN.Quorvel.Handheld.Config";
constexpr const char* kPinTag = "0x60100102";
constexpr const char* kCurrentKeyTag = "0x60030102";

// Returns a pointer into the given JSON, so callers edit the fixture in place, or nullptr when
// jdoe's QuorvelHandheldInfo folder has no message of the configuration class; the non-const
// operator[] adds null members for missing keys, and those iterate as empty.
json* configurationIn(json& fixture) {
  for (json& mailbox : fixture["mailboxes"]) {
    if (mailbox.value("name", "") != "jdoe") continue;
    for (json& folder : mailbox["folders"]) {
      if (folder.value("path", "") != "QuorvelHandheldInfo") continue;
      for (json& message : folder["messages"])
        if (message["props"].value("PR_MESSAGE_CLASS_A", "") == kConfigClass) return &message["props"];
    }
  }
  return nullptr;
}

// A little-endian 32-bit value as hex.
std::string le32(std::uint32_t v) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Low byte first, high nibble before low, so le32(3) is "03000000" and le32(0x1234) is
  // "34120000".
  for (int i = 0; i < 4; ++i, v >>= 8) {
    out += digits[(v >> 4) & 15];
    out += digits[v & 15];
  }
  return out;
}

// The configuration as a first provisioning of this handheld leaves it:
// its PIN and a current triple-DES key record {type, text[32], length, key[32]}.
void provisionConfiguration(json& fixture) {
  json* config = configurationIn(fixture);
  ASSERT_NE(config, nullptr);
  (*config)[kPinTag] = le32(3) + le32(kHandheldPin) + std::string(24, '0');
  std::string text;
  for (const char* c = kSeededExchangeKeyId; *c != 0; ++c)
    text += le32(static_cast<unsigned char>(*c)).substr(0, 2);
  text.resize(64, '0');
  (*config)[kCurrentKeyTag] =
      le32(1) + text + le32(16) + std::string(kSeededExchangeKey) + std::string(32, '0');
  // Made now (seconds since 1970), so it has not expired.
  (*config)["0x600B0003"] = static_cast<std::int64_t>(std::time(nullptr));
}

// Reverses provisionConfiguration's layout, returning empty for a missing, non-string or wrongly
// sized record.
std::string keyRecordPart(const json& config, bool wantId) {
  if (!config.contains(kCurrentKeyTag) || !config[kCurrentKeyTag].is_string()) return {};
  const std::string hex = config[kCurrentKeyTag].get<std::string>();
  if (hex.size() != 144) return {};
  // The length field's low byte (digits 72–73); the key is taken from digit 80, at most 32 bytes,
  // so length 16 yields 32 hex digits.
  const auto length = static_cast<std::size_t>(std::stoul(hex.substr(72, 2), nullptr, 16));
  if (!wantId) {
    std::string key = hex.substr(80, std::min<std::size_t>(length, 32) * 2);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
  }
  std::string id;
  // The text field spans digits 8–71; the first zero byte ends the identifier.
  for (std::size_t i = 8; i + 1 < 72; i += 2) {
    const auto c = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    if (c == 0) break;
    id += c;
  }
  return id;
}

}  // namespace

ExchangeWorld::ExchangeWorld(ExchangeSeed seed, const json& handheldProfile,
                             const std::function<void(json& fixture)>& adjustFixture)
    : ProgramWorld(QV_EXCHANGE_PROGRAM_DIR, handheldProfile) {
  // The user's settings: logging at the detail level, so that every log line is written and checked.
  writeText(registryFolder() / "HKCU.reg",
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
            "\"LoggingLevel\"=dword:00000005\n");
  json fixture = json::parse(readFile(sourceFile("tools/fixtures/exchange-demo.json")));
  if (seed == ExchangeSeed::Provisioned) provisionConfiguration(fixture);
  // Runs after provisioning, so a test can override provisioned properties too.
  if (adjustFixture) adjustFixture(fixture);
  std::string error;
  // Failures here are non-fatal: construction continues, and the test fails at its end.
  if (!mapi::fixture::loadFixture(fixture.dump(), mapiData(), &error))
    ADD_FAILURE() << "the MAPI data folder was not seeded: " << error;
  // The Windows time-zone keys and the desktop's zone, as qvstore seeds them,
  // into this world's registry (the registry stand-in follows QV_REGISTRY_DIR).
  // The test process's own setting is put back afterwards.
  const char* previous = std::getenv("QV_REGISTRY_DIR");
  // Copied before setenv, which may invalidate the string getenv returned.
  const std::optional<std::string> kept =
      previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
  setenv("QV_REGISTRY_DIR", registryFolder().c_str(), 1);
  const auto* zone = win::testing::findTimeZone(fixture["windowsTimeZones"].value("current", ""));
  // A missing or unknown zone skips both seeds, and error may then be empty.
  if (zone == nullptr || !win::testing::seedTimeZoneKeys(win::testing::standardTimeZones(), false, &error) ||
      !win::testing::seedCurrentTimeZone(*zone, &error))
    ADD_FAILURE() << "the time-zone keys were not written: " << error;
  if (kept)
    setenv("QV_REGISTRY_DIR", kept->c_str(), 1);
  else
    unsetenv("QV_REGISTRY_DIR");
}

std::vector<std::string> ExchangeWorld::mailEnvironment() const {
  // The desktop keeps the mailbox's zone (Tokyo, without daylight saving).
  return {"QV_MAPI_DATA=" + mapiData().string(), "TZ=JST-9"};
}

json ExchangeWorld::dump() const {
  std::string text;
  std::string error;
  if (!mapi::fixture::dumpDataFolder(mapiData(), &text, &error)) {
    ADD_FAILURE() << "the MAPI data folder does not read: " << error;
    // An empty object, so callers such as configuration report no second failure.
    return json::object();
  }
  return json::parse(text);
}

json ExchangeWorld::configuration() const {
  json all = dump();
  // Checked first because configurationIn's operator[] would otherwise add members to a dump that
  // failed.
  if (!all.contains("mailboxes")) return json::object();
  const json* config = configurationIn(all);
  if (config == nullptr) {
    ADD_FAILURE() << "no configuration message";
    return json::object();
  }
  return *config;
}

std::map<std::string, std::string> ExchangeWorld::configurationBytes() const {
  // The message whose class (PR_MESSAGE_CLASS, kept as UTF-16LE) is the configuration's.
  std::string kind;
  // Each ASCII character followed by a zero byte, so 'K' becomes the bytes 4B 00, hex-encoded
  // below into the SQL blob literal.
  for (const char* c = kConfigClass; *c != 0; ++c) kind += {*c, '\0'};
  std::string hex;
  for (const char c : kind) {
    static const char* digits = "0123456789ABCDEF";
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return storedBytes(
      mailbox(),
      "SELECT printf('0x%08X', tag & 4294967295), value FROM props WHERE object = (SELECT object FROM"
      " props WHERE tag = 0x001A001E AND value = X'" +
          hex + "')");
}

// Each call reads the mailbox again through configuration().
std::string ExchangeWorld::currentKey() const { return keyRecordPart(configuration(), false); }
std::string ExchangeWorld::currentKeyId() const { return keyRecordPart(configuration(), true); }

}  // namespace qve2e
