/*
 * Serves the handheld's side of a session. invoke checks the module and function, parses the
 * packet, applies injected failures and the password lock, then passes the packet data to one
 * handler per command. Each handler updates the tracked state and replies with a book or a
 * refusal. Each invoke ends by appending one entry to the request log, and each launch appends one
 * to the launch log. Bulk loads run begin, then blocks, then end, tracked under the state's
 * bulkLoad object.
 */
#include "Device.h"

#include <strings.h>

#include <variant>

#include "CalendarEntry.h"
#include "DesktopData.h"
#include "RequestPacket.h"
#include "win/codepage.h"

namespace qvhandheld {
namespace {

// The first byte of a request packet. The lock check refuses 2 to 5 as a range, so only connect
// gets through while locked.
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kDesktopData = 2;
constexpr std::uint8_t kCalendarBlock = 3;
constexpr std::uint8_t kBeginBulkLoad = 4;
constexpr std::uint8_t kEndBulkLoad = 5;

// Bulk-load replies that let the desktop go on: control state 2, result 1.
constexpr std::uint32_t kGoOnState = 2;
constexpr std::uint32_t kGoOnResult = 1;

InvokeOutcome reply(Bytes output) { return InvokeOutcome{false, 0, std::move(output)}; }

// The request log keeps the newest requests and counts them all; a packet
// is kept whole up to a size that no calendar block reaches.
constexpr std::size_t kRequestLogSize = 100;
constexpr std::size_t kLoggedPacketBytes = 32u << 10;
constexpr std::size_t kQuotedNameLength = 64;
// The launch log alike: the newest launches and a count of all, each text
// cut (marked "...") past a length no program name or token reaches.
constexpr std::size_t kLaunchLogSize = 100;
constexpr std::size_t kLoggedTextLength = 1024;

// Appends to a bounded log: the list keeps the newest `keep` entries, the
// counter counts every entry (a state without it counts the list).
void appendToLog(TrackedState& state, const char* list, const char* counter, json entry, std::size_t keep) {
  // The count is read before the append. With 100 logged and keep 100, the counter rises by one,
  // the list reaches 101 and its oldest entry is dropped. The list must already exist in the
  // state.
  const json& current = state.get();
  const std::size_t logged = current.at(list).size();
  const std::uint32_t count = current.contains(counter) ? current.at(counter).get<std::uint32_t>()
                                                        : static_cast<std::uint32_t>(logged);
  state.set(std::string("/") + counter, count + 1);
  state.append(std::string("/") + list, std::move(entry));
  if (logged + 1 > keep) state.dropFront(std::string("/") + list, logged + 1 - keep);
}

// The first `length` bytes of UTF-8 text or fewer, never ending inside a
// character: the state file holds valid UTF-8 only.
std::string cutWhole(const std::string& text, std::size_t length) {
  // Backs up over continuation bytes (10xxxxxx) to the start of a character. For "aé" with length
  // 2, é being two bytes, text[2] is é's second byte, so the result is "a...". The marker makes
  // the result up to three bytes longer than length.
  if (text.size() <= length) return text;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return text.substr(0, length) + "...";
}

std::string loggedText(const std::string& text) { return cutWhole(text, kLoggedTextLength); }

// Packets over 32 KiB keep only their first 32768 bytes in hex, and packetCut marks the cut.
void logPacket(json& log, const Bytes& input) {
  if (input.size() <= kLoggedPacketBytes) {
    log["packet"] = toHex(input);
    return;
  }
  log["packet"] = toHex(input.data(), kLoggedPacketBytes);
  log["packetCut"] = true;
}

// A name the desktop sent, fit for a refusal and the log: at most 64 bytes
// of whole characters, control characters as '?'.
std::string shortName(const std::string& name) {
  // Bytes of 0x80 and above, which make up multibyte characters, are left alone. The "..." marker
  // can bring the result to 67 bytes.
  std::string out = cutWhole(name, kQuotedNameLength);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

// The connect request: the single byte 0x10, or a type-16 field holding
// 0x10, a 4-byte time stamp and optionally the password (type 32, UTF-16LE).
struct ConnectRequest {
  std::optional<Bytes> password;
};

// The outer length must equal every remaining byte, so trailing bytes are refused. The 4-byte time
// stamp is skipped, not kept. Anything after it must be one type-0x20 field that fills the rest,
// of even size because UTF-16LE comes in 2-byte units. Without that field, password stays empty,
// which connect reads as no password offered.
std::optional<ConnectRequest> parseConnect(const Bytes& data) {
  if (data.size() == 1 && data[0] == 0x10) return ConnectRequest{};
  Reader outer(data);
  if (outer.byte() != 0x10) return std::nullopt;
  auto length = outer.number();
  if (!length || *length != outer.left()) return std::nullopt;
  Bytes innerBytes = *outer.take(*length);
  Reader inner(innerBytes);
  if (inner.byte() != 0x10 || inner.byte() != 0x04 || !inner.take(4)) return std::nullopt;
  ConnectRequest request;
  if (inner.left() > 0) {
    auto type = inner.byte();
    auto size = inner.number();
    if (type != 0x20 || !size || *size != inner.left() || *size % 2 != 0) return std::nullopt;
    request.password = inner.take(*size);
  }
  return request;
}

// The routing text of a begin-bulk-load request:
// 0x10, [0x01][length]{ [0x10][length][text, NUL] }.
std::optional<std::string> parseBeginBulkLoad(const Bytes& data) {
  // Each length must match exactly the bytes after it. A size of at least 1 makes back() valid.
  // The final NUL is required and dropped, and the rest is converted from code page 1252.
  Reader outer(data);
  if (outer.byte() != 0x10 || outer.byte() != 0x01) return std::nullopt;
  auto length = outer.number();
  if (!length || *length != outer.left()) return std::nullopt;
  Bytes innerBytes = *outer.take(*length);
  Reader inner(innerBytes);
  auto size = inner.byte() == 0x10 ? inner.number() : std::nullopt;
  if (!size || *size != inner.left() || *size < 1) return std::nullopt;
  Bytes text = *inner.take(*size);
  if (text.back() != 0) return std::nullopt;
  text.pop_back();
  return fromCp1252(text);
}

}  // namespace

InvokeOutcome refusal(std::int32_t hresult, const std::string& reason) {
  return InvokeOutcome{false, hresult, Bytes(reason.begin(), reason.end())};
}

InvokeOutcome Device::invoke(const std::string& dll, const std::string& function, const Bytes& input) {
  // Every return below goes through finish, so each request, refused or served, adds exactly one
  // log entry.
  json log{{"packetLength", input.size()}};
  auto finish = [&](InvokeOutcome outcome, const std::string& text) {
    log["outcome"] = text;
    appendToLog(_state, "requests", "requestCount", std::move(log), kRequestLogSize);
    return outcome;
  };
  auto refuse = [&](std::int32_t hresult, const std::string& reason) {
    return finish(refusal(hresult, reason), "refused: " + reason);
  };

  if (::strcasecmp(dll.c_str(), kSettingsModule) != 0)
    return refuse(kUnknownModule, "no module " + shortName(dll));
  if (function != kSettingsFunction) return refuse(kUnknownFunction, "no function " + shortName(function));

  auto parsed = parseRequestPacket(input);
  if (auto* reason = std::get_if<std::string>(&parsed)) {
    if (!input.empty()) log["command"] = input[0];
    // Commands 1 and 2 carry the device password and the encryption key.
    if (input.empty() || (input[0] != kConnect && input[0] != kDesktopData)) logPacket(log, input);
    return refuse(kMalformedRequest, "malformed packet: " + *reason);
  }
  auto& packet = std::get<RequestPacket>(parsed);
  log["command"] = packet.command;
  log["length"] = packet.data.size();
  if (packet.command != kConnect && packet.command != kDesktopData) logPacket(log, input);

  // Injected failures run before the lock and command checks. Any well-formed packet uses one up,
  // even an unknown command or one sent while locked, and nothing but the log changes.
  if (_failuresLeft > 0) {
    --_failuresLeft;
    if (_profile.failure == FailureKind::Reset) return finish(InvokeOutcome{true, 0, {}}, "injected reset");
    return finish(refusal(kInjectedFailure, "injected failure"), "injected failure");
  }

  if (_locked && packet.command >= kDesktopData && packet.command <= kEndBulkLoad)
    return refuse(kLocked, "the handheld is locked: connect with its password first");

  InvokeOutcome outcome;
  switch (packet.command) {
    case kConnect:
      outcome = connect(packet.data, log);
      break;
    case kDesktopData:
      outcome = setDesktopData(packet.data, log);
      break;
    case kCalendarBlock:
      outcome = calendarBlock(packet.data, log);
      break;
    case kBeginBulkLoad:
      outcome = beginBulkLoad(packet.data, log);
      break;
    case kEndBulkLoad:
      outcome = endBulkLoad(packet.data, log);
      break;
    default:
      return refuse(kUnknownCommand, "unknown command " + std::to_string(packet.command));
  }
  if (outcome.hresult != 0)
    return finish(outcome, "refused: " + std::string(outcome.output.begin(), outcome.output.end()));
  return finish(outcome, "ok");
}

// Each well-formed connect adds to device.connects. With a profile password, every connect sets
// the lock anew: it opens only if a password is offered, attempts remain and the bytes equal the
// profile password as UTF-16LE. A match restores the full count and a mismatch takes one away:
// with 3 attempts, two wrong tries leave 1 and a right one restores 3. No password offered, or
// none left, locks without changing the count.
InvokeOutcome Device::connect(const Bytes& data, json& log) {
  auto request = parseConnect(data);
  if (!request) return refusal(kMalformedRequest, "malformed connect request");
  const json& device = _state.get().at("device");
  _state.set("/device/connects", device.value("connects", 0) + 1);
  bool locked = false;
  if (_profile.password) {
    std::uint32_t left = device.value("passwordAttemptsLeft", _profile.passwordAttempts);
    locked = true;
    if (request->password && left > 0) {
      auto wide = win::ToWide(*_profile.password, win::CP_UTF8).value_or(u"");
      std::string expected = win::Utf16ToBytes(wide, false);
      if (Bytes(expected.begin(), expected.end()) == *request->password) {
        locked = false;
        left = _profile.passwordAttempts;
      } else {
        --left;
      }
    }
    _state.set("/device/passwordAttemptsLeft", left);
    _locked = locked;
    log["password"] = !request->password ? "none" : locked ? "wrong" : "accepted";
  }
  return reply(capabilitiesBook(locked));
}

// Each item is a tag byte, its length and its value. Algorithm n sets bit (n-1)%8 of byte (n-1)/8,
// and the array grows as needed: algorithms 1 and 9 give the bytes 0x01 0x01. Item 6 is left out
// when no algorithms are listed.
Bytes Device::rawCapabilities() const {
  Bytes raw;
  auto item = [&raw](std::uint8_t tag, const Bytes& value) {
    raw.push_back(tag);
    appendNumber(raw, static_cast<std::uint32_t>(value.size()));
    raw.insert(raw.end(), value.begin(), value.end());
  };
  item(4, {_profile.alpBits});
  item(5, {static_cast<std::uint8_t>(_profile.sync ? 1 : 0)});
  Bytes algorithms;
  for (std::uint8_t n : _profile.keyAlgorithms) {
    std::size_t index = (n - 1) / 8;
    if (algorithms.size() <= index) algorithms.resize(index + 1, 0);
    algorithms[index] |= static_cast<std::uint8_t>(1u << ((n - 1) % 8));
  }
  if (!algorithms.empty()) item(6, algorithms);
  item(8, _profile.desktopEncodings);
  item(9, _profile.calendarEncodings);
  item(12, {static_cast<std::uint8_t>(_profile.sentItemsRedirection ? 1 : 0)});
  return raw;
}

// The PIN and attempts left come from the state when it holds them, else from the profile. Record
// 6 replaces the profile's flag value 2 with the lock: flags 3 on an unlocked device give 1. The
// bulk-load fields are inverted, with 0 meaning required or supported.
Bytes Device::capabilitiesBook(bool locked) const {
  const json& device = _state.get().at("device");
  BookWriter book;
  book.beginRecord(1);
  book.fieldU32(16, device.value("pin", _profile.pin));
  book.fieldBytes(32, Bytes(std::begin(_profile.version), std::end(_profile.version)));
  book.endRecord();
  book.beginRecord(2);
  book.fieldText(16, _profile.model);
  book.endRecord();
  book.beginRecord(3);
  book.fieldU32(16, 7);
  book.fieldU32(32, _profile.requiresBulkLoad ? 0 : 1);
  for (const auto& uid : _profile.ignoreList) book.fieldText(48, uid);
  book.endRecord();
  book.beginRecord(4);
  book.fieldU32(16, _profile.cmimeStatus);
  book.fieldU32(32, _profile.alpStatus);
  book.fieldU32(64, _profile.ipppStatus);
  book.fieldU32(48, _profile.supportsBulkLoad ? 0 : 1);
  book.endRecord();
  book.beginRecord(5);
  book.fieldBytes(16, rawCapabilities());
  book.endRecord();
  book.beginRecord(6);
  book.fieldU32(16, (_profile.deviceFlags & ~2u) | (locked ? 2u : 0u));
  book.fieldU32(32, device.value("passwordAttemptsLeft", _profile.passwordAttempts));
  book.fieldU32(48, _profile.passwordEncoding);
  book.endRecord();
  return book.bytes();
}

// The policy, services and keys replace the previous ones whole. Only the service count is logged,
// which keeps the key out of the log.
InvokeOutcome Device::setDesktopData(const Bytes& data, json& log) {
  std::string error;
  auto decoded = decodeDesktopData(data, error);
  if (!decoded) return refusal(kMalformedRequest, "malformed desktop data: " + error);
  log["services"] = decoded->services.size();
  _state.set("/itPolicy", std::move(decoded->itPolicy));
  _state.set("/services", std::move(decoded->services));
  _state.set("/keys", std::move(decoded->keys));
  return reply(controlBook(kGoOnState, kGoOnResult));
}

// A begin during an active load restarts it: the block count resets and the calendar empties,
// while completed is kept.
InvokeOutcome Device::beginBulkLoad(const Bytes& data, json& log) {
  auto uid = parseBeginBulkLoad(data);
  if (!uid) return refusal(kMalformedRequest, "malformed begin-bulk-load request");
  // A bulk load replaces the whole calendar.
  _state.set("/bulkLoad", json{{"active", true},
                               {"uid", *uid},
                               {"blocks", 0},
                               {"completed", _state.get().at("bulkLoad").value("completed", 0)}});
  _state.set("/calendar", json::array());
  return reply(controlBook(kGoOnState, kGoOnResult));
}

InvokeOutcome Device::calendarBlock(const Bytes& data, json& log) {
  // After the five fixed bytes, byte 5 must be 1 or 2 and byte 6 zero, and an optional record
  // starts at byte 7. A block with no record still counts. A block whose record fails to decode is
  // refused, and is neither counted nor stored. Byte 5 of 1 sets lastBlockSeen.
  const json& bulk = _state.get().at("bulkLoad");
  if (!bulk.value("active", false)) return refusal(kMalformedRequest, "calendar block outside a bulk load");
  static const std::uint8_t kControlHead[] = {0x10, 0x01, 0x04, 0x10, 0x01};
  if (data.size() < 7 || !std::equal(std::begin(kControlHead), std::end(kControlHead), data.begin()) ||
      (data[5] != 1 && data[5] != 2) || data[6] != 0)
    return refusal(kMalformedRequest, "calendar block without its control book");
  Bytes record(data.begin() + 7, data.end());
  if (!record.empty()) {
    std::string error;
    auto entry = decodeCalendarEntry(record, error);
    if (!entry) return refusal(kMalformedRequest, "malformed calendar entry: " + error);
    _state.append("/calendar", std::move(*entry));
  }
  _state.set("/bulkLoad/blocks", bulk.value("blocks", 0) + 1);
  _state.set("/bulkLoad/lastBlockSeen", data[5] == 1);
  return reply(controlBook(kGoOnState, kGoOnResult));
}

// Data is checked first, so a request with data is refused as such even when no load is running.
// The calendar built from the blocks is kept.
InvokeOutcome Device::endBulkLoad(const Bytes& data, json& log) {
  const json& bulk = _state.get().at("bulkLoad");
  if (!data.empty()) return refusal(kMalformedRequest, "end-bulk-load request carries data");
  if (!bulk.value("active", false)) return refusal(kMalformedRequest, "no bulk load to end");
  _state.set("/bulkLoad/active", false);
  _state.set("/bulkLoad/completed", bulk.value("completed", 0) + 1);
  return reply(controlBook(kGoOnState, kGoOnResult));
}

// Every launch is logged, known or not. Only the link program, named in any case, returns 0; any
// other gets kUnknownProgram.
std::int32_t Device::launch(const std::string& program, const std::string& commandLine) {
  bool known = ::strcasecmp(program.c_str(), kDesktopLinkProgram) == 0;
  appendToLog(_state, "launches", "launchCount",
              json{{"program", loggedText(program)}, {"token", loggedText(commandLine)}, {"started", known}},
              kLaunchLogSize);
  // The desktop's session ended: a bulk load it did not end stops here, not
  // completed, so the handheld no longer waits for the rest of it.
  if (known && commandLine == kSessionEndToken && _state.get().at("bulkLoad").value("active", false))
    _state.set("/bulkLoad/active", false);
  return known ? 0 : kUnknownProgram;
}

}  // namespace qvhandheld
