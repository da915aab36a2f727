/*
 * Turns a profile text into a Profile. parseProfile parses strict JSON, refusing duplicate keys.
 * read then checks every section for unknown keys and typed values and fills the fields present,
 * leaving the rest at Profile's defaults. The checks throw ProfileError, which parseProfile
 * catches into the error text, so callers see only nullopt and a message. loadProfile reads a file
 * first and prefixes its path to any error.
 */
#include "Profile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kvn/strict_json.h"

namespace qvhandheld {
namespace {

using nlohmann::json;

struct ProfileError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw ProfileError{message}; }

// Also fails when the value is not an object, so a section given as a list is refused.
void onlyKeys(const json& object, const std::string& where, std::initializer_list<const char*> keys) {
  if (!object.is_object()) fail(where + " must be an object");
  for (auto& [key, value] : object.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) fail(std::string("unknown key \"").append(key).append("\" in ").append(where));
  }
}

// Accepts an unsigned JSON number, or a text read with base detection, so "0x10" gives 16 and
// "010" gives 8. The whole text must be used and must fit in 32 bits. Negative and fractional JSON
// numbers fail.
std::uint32_t u32(const json& value, const std::string& where) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v);
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    try {
      std::size_t used = 0;
      unsigned long long v = std::stoull(text, &used, 0);
      if (used == text.size() && v <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v);
    } catch (const std::exception&) {
    }
  }
  fail(where + " must be a number from 0 to 4294967295");
}

std::uint8_t u8(const json& value, const std::string& where) {
  std::uint32_t v = u32(value, where);
  if (v > 255) fail(where + " must be at most 255");
  return static_cast<std::uint8_t>(v);
}

bool boolean(const json& value, const std::string& where) {
  if (!value.is_boolean()) fail(where + " must be true or false");
  return value.get<bool>();
}

std::string text(const json& value, const std::string& where) {
  if (!value.is_string()) fail(where + " must be a text");
  return value.get<std::string>();
}

std::vector<std::uint8_t> byteList(const json& value, const std::string& where) {
  if (!value.is_array()) fail(where + " must be a list of numbers");
  std::vector<std::uint8_t> out;
  for (const auto& item : value) out.push_back(u8(item, where));
  return out;
}

// Unknown keys fail at the top level and in each section; every key is optional.
Profile read(const json& root) {
  onlyKeys(
      root, "the profile",
      {"pin", "model", "version", "services", "encodings", "calendar", "sync", "keyAlgorithms", "alpBits",
       "sentItemsRedirection", "deviceFlags", "password", "passwordAttempts", "passwordEncoding", "faults"});
  Profile p;
  if (root.contains("pin")) p.pin = u32(root["pin"], "pin");
  if (root.contains("model")) p.model = text(root["model"], "model");
  if (root.contains("version")) {
    std::string v = text(root["version"], "version");
    unsigned parts[4];
    char tail;
    if (std::sscanf(v.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4 ||
        parts[0] > 255 || parts[1] > 255 || parts[2] > 255 || parts[3] > 255)
      fail("version must be four numbers 0-255 joined by dots");
    for (int i = 0; i < 4; ++i) p.version[i] = static_cast<std::uint8_t>(parts[i]);
  }
  if (root.contains("services")) {
    const json& s = root["services"];
    onlyKeys(s, "services", {"CMIME", "ALP", "IPPP"});
    if (s.contains("CMIME")) p.cmimeStatus = u32(s["CMIME"], "services.CMIME");
    if (s.contains("ALP")) p.alpStatus = u32(s["ALP"], "services.ALP");
    if (s.contains("IPPP")) p.ipppStatus = u32(s["IPPP"], "services.IPPP");
  }
  if (root.contains("encodings")) {
    const json& e = root["encodings"];
    onlyKeys(e, "encodings", {"desktop", "calendar"});
    if (e.contains("desktop")) p.desktopEncodings = byteList(e["desktop"], "encodings.desktop");
    if (e.contains("calendar")) p.calendarEncodings = byteList(e["calendar"], "encodings.calendar");
  }
  if (root.contains("calendar")) {
    const json& c = root["calendar"];
    onlyKeys(c, "calendar", {"supportsBulkLoad", "requiresBulkLoad", "ignoreList"});
    if (c.contains("supportsBulkLoad"))
      p.supportsBulkLoad = boolean(c["supportsBulkLoad"], "calendar.supportsBulkLoad");
    if (c.contains("requiresBulkLoad"))
      p.requiresBulkLoad = boolean(c["requiresBulkLoad"], "calendar.requiresBulkLoad");
    if (c.contains("ignoreList")) {
      if (!c["ignoreList"].is_array()) fail("calendar.ignoreList must be a list of texts");
      for (const auto& item : c["ignoreList"]) p.ignoreList.push_back(text(item, "calendar.ignoreList"));
    }
  }
  if (root.contains("sync")) p.sync = boolean(root["sync"], "sync");
  // Algorithm numbers are limited to 1-64, the range the eight-byte capabilities bit mask holds.
  if (root.contains("keyAlgorithms")) {
    p.keyAlgorithms = byteList(root["keyAlgorithms"], "keyAlgorithms");
    for (auto a : p.keyAlgorithms)
      if (a < 1 || a > 64) fail("keyAlgorithms holds algorithm numbers from 1 to 64");
  }
  if (root.contains("alpBits")) p.alpBits = u8(root["alpBits"], "alpBits");
  if (root.contains("sentItemsRedirection"))
    p.sentItemsRedirection = boolean(root["sentItemsRedirection"], "sentItemsRedirection");
  if (root.contains("deviceFlags")) p.deviceFlags = u32(root["deviceFlags"], "deviceFlags");
  // An empty password is refused, so any password that is set means the handheld starts locked.
  if (root.contains("password")) {
    p.password = text(root["password"], "password");
    if (p.password->empty()) fail("password must not be empty (leave it out for an unlocked handheld)");
  }
  if (root.contains("passwordAttempts"))
    p.passwordAttempts = u32(root["passwordAttempts"], "passwordAttempts");
  if (root.contains("passwordEncoding"))
    p.passwordEncoding = u32(root["passwordEncoding"], "passwordEncoding");
  // failInvocations sets how many well-formed invokes fail before any is served. failure chooses
  // between a dropped connection and an error reply.
  if (root.contains("faults")) {
    const json& f = root["faults"];
    onlyKeys(f, "faults", {"failInvocations", "failure", "replyDelayMs", "refuseSessions"});
    if (f.contains("failInvocations"))
      p.failInvocations = u32(f["failInvocations"], "faults.failInvocations");
    if (f.contains("failure")) {
      std::string kind = text(f["failure"], "faults.failure");
      if (kind == "reset")
        p.failure = FailureKind::Reset;
      else if (kind == "error")
        p.failure = FailureKind::Error;
      else
        fail("faults.failure must be \"reset\" or \"error\"");
    }
    if (f.contains("replyDelayMs")) p.replyDelayMs = u32(f["replyDelayMs"], "faults.replyDelayMs");
    if (f.contains("refuseSessions")) p.refuseSessions = u32(f["refuseSessions"], "faults.refuseSessions");
  }
  return p;
}

}  // namespace

// For a duplicate key the error carries the reason alone. When line is 0 it carries no position,
// and otherwise it gives the line and column.
std::optional<Profile> parseProfile(const std::string& text, std::string& error) {
  // A key given twice would give the device its last value without a word.
  kvn::JsonError notJson;
  const auto root = kvn::parseStrictJson(text, notJson);
  if (!root) {
    if (notJson.duplicateKey)
      error = notJson.reason;
    else if (notJson.line == 0)
      error = "the profile is not valid JSON: " + notJson.reason;
    else
      error = "the profile is not valid JSON at line " + std::to_string(notJson.line) + ", column " +
              std::to_string(notJson.column) + ": " + notJson.reason;
    return std::nullopt;
  }
  // read throws at the first bad value, so only the first problem is reported.
  try {
    return read(*root);
  } catch (const ProfileError& e) {
    error = e.message;
    return std::nullopt;
  }
}

std::optional<Profile> loadProfile(const std::string& path, std::string& error) {
  // errno is cleared so the message blames only a cause set by this open. Without one, it says the
  // file cannot be opened.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the profile " + path + ": " + (errno != 0 ? std::strerror(errno) : "cannot open it");
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto profile = parseProfile(text.str(), error);
  if (!profile) error = path + ": " + error;
  return profile;
}

}  // namespace qvhandheld
