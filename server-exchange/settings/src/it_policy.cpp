/*
 * Reads and stamps an IT policy blob held by ServerPropertyITPolicy. The blob is a header with two
 * (offset, size) section descriptors at offsets 28 and 36, and each must lie inside the blob.
 * Section A is handed raw to callers or parsed as a device capability flag. Section B is a list of
 * type-length-value items that parseITPolicyRules turns into ITPolicyRules, with a nested list for
 * the PIN group. Every accessor checks the blob again through section() before reading, and an
 * empty blob counts as a valid policy with no sections. stamp writes a delivered status and a time
 * into a copy of the header and stores it back through set.
 */
#include "qvexch/it_policy.h"

#include <new>

#include "kvn/byte_cursor.h"
#include "kvn/byte_order.h"
#include "qvexch/results.h"

namespace qvexch {

namespace {

constexpr int kStatusOffset = 16;
constexpr int kStatusTimeOffset = 20;
constexpr int kSectionAOffset = 28;
constexpr int kSectionBOffset = 36;
constexpr std::uint32_t kDeliveredStatus = 4;
constexpr std::int64_t kSeconds1970To2000 = 946684800;

constexpr int kRulePolicyText = 80;
constexpr int kRuleCalendar = 85;
constexpr int kRuleSignature = 94;
constexpr int kRuleSaveInSent = 96;
constexpr int kRulePinGroup = 100;
constexpr int kRulePinFlag = 6;

// Reads the descriptor at field as two signed 32-bit values widened to 64 bits, so offset + size
// cannot wrap. For length 100, offset 60 with size 40 passes and size 41 fails, as does any
// negative size or any offset inside the header.
bool sectionInside(const std::uint8_t* data, int length, int field) {
  const auto offset =
      static_cast<std::int64_t>(static_cast<std::int32_t>(kvn::readLittleEndian32(data + field)));
  const auto size =
      static_cast<std::int64_t>(static_cast<std::int32_t>(kvn::readLittleEndian32(data + field + 4)));
  return offset >= kPolicyHeaderBytes && size >= 0 && offset + size <= length;
}

// One item: its type and value, or false at the end or on a malformed item.
bool nextItem(kvn::ByteCursor& cursor, int* type, const std::uint8_t** value, std::uint32_t* length,
              bool* atEnd) {
  *atEnd = false;
  // A negative byte means the cursor is exhausted, which is the only case that counts as a clean
  // end.
  const int t = cursor.readByte();
  if (t < 0) {
    *atEnd = true;
    return false;
  }
  std::uint32_t n = 0;
  // A length larger than what is left makes the item malformed rather than truncated.
  if (!cursor.readLength(&n) || n > static_cast<std::uint32_t>(cursor.left())) return false;
  *type = t;
  *length = n;
  *value = cursor.take(n);
  // A zero-length item may yield a null value, which is accepted, so callers check n before
  // reading value.
  return *value != nullptr || n == 0;
}

// The nested PIN group; false when it ends other than at its end.
bool parsePinGroup(const std::uint8_t* data, std::uint32_t length, ITPolicyRules& rules) {
  kvn::ByteCursor cursor(data, static_cast<int>(length));
  for (;;) {
    int type = 0;
    const std::uint8_t* value = nullptr;
    std::uint32_t n = 0;
    bool atEnd = false;
    // Returns true only when the nested list ran out exactly at an item boundary; a malformed item
    // ends the group with false.
    if (!nextItem(cursor, &type, &value, &n, &atEnd)) return atEnd;
    // The stored byte is inverted: 0 sets the flag to 1 and any other byte sets it to 0. Items of
    // other types or sizes are skipped.
    if (type == kRulePinFlag && n == 1) rules.pinFlag.set(value[0] == 0 ? 1 : 0);
  }
}

}  // namespace

bool isValidITPolicy(const std::uint8_t* data, int length) {
  if (length < 0) return false;
  // An empty policy is valid and has no sections.
  if (length == 0) return true;
  if (data == nullptr || length < kPolicyHeaderBytes) return false;
  // Both descriptors must hold, so one bad section rejects the whole blob.
  return sectionInside(data, length, kSectionAOffset) && sectionInside(data, length, kSectionBOffset);
}

ITPolicyRules parseITPolicyRules(const std::uint8_t* section, int length) {
  ITPolicyRules rules;
  kvn::ByteCursor cursor(section, length);
  for (;;) {
    int type = 0;
    const std::uint8_t* value = nullptr;
    std::uint32_t n = 0;
    bool atEnd = false;
    // Parsing stops at the end or at the first malformed item, and keeps every rule read before
    // it.
    if (!nextItem(cursor, &type, &value, &n, &atEnd)) break;
    const auto* text = reinterpret_cast<const char*>(value);
    // A repeated type overwrites the earlier value, and types not listed here are skipped.
    if (type == kRulePolicyText) {
      rules.policyText = std::string(text, n);
    } else if (type == kRuleSignature) {
      rules.signature = std::string(text, n);
    } else if (type == kRuleCalendar || type == kRuleSaveInSent) {
      // A flag whose value is not exactly one byte stops parsing; the byte is inverted as in the
      // PIN group.
      if (n != 1) break;
      (type == kRuleCalendar ? rules.calendarFlag : rules.saveInSentFlag).set(value[0] == 0 ? 1 : 0);
    } else if (type == kRulePinGroup) {
      // A PIN group that does not end cleanly also stops parsing of the outer list.
      if (!parsePinGroup(value, n, rules)) break;
    }
  }
  return rules;
}

// For an empty blob this yields null and zero and returns true, so callers treat no policy as
// empty sections. It returns false only when the blob fails isValidITPolicy. The descriptor is
// read again here as unsigned, and it is in range because validation already passed.
bool ServerPropertyITPolicy::section(int offsetField, const std::uint8_t** data, int* length) const {
  const std::vector<std::uint8_t>& b = bytes();
  *data = nullptr;
  *length = 0;
  if (b.empty()) return true;
  if (!isValidITPolicy(b.data(), static_cast<int>(b.size()))) return false;
  *data = b.data() + kvn::readLittleEndian32(b.data() + offsetField);
  *length = static_cast<int>(kvn::readLittleEndian32(b.data() + offsetField + 4));
  return true;
}

bool ServerPropertyITPolicy::rules(ITPolicyRules* out) const {
  const std::uint8_t* data = nullptr;
  int length = 0;
  // Only section B holds rules; section A is read by sectionA and redirectionFlag.
  if (!section(kSectionBOffset, &data, &length)) return false;
  *out = parseITPolicyRules(data, length);
  return true;
}

int ServerPropertyITPolicy::policyWord(std::uint32_t* out) const {
  if (out == nullptr) return kMissingArgument;
  const std::vector<std::uint8_t>& b = bytes();
  if (b.empty()) {
    *out = 0;
    return kOk;
  }
  if (!isValidITPolicy(b.data(), static_cast<int>(b.size()))) return kMissingArgument;
  *out = kvn::readLittleEndian32(b.data() + 8);
  return kOk;
}

int ServerPropertyITPolicy::sectionA(kvn::BlobCallback callback, void* ctx) const {
  if (callback == nullptr) return kMissingArgument;
  const std::uint8_t* data = nullptr;
  int length = 0;
  if (!section(kSectionAOffset, &data, &length)) return kMissingArgument;
  // The callback never receives a null pointer: an empty or missing section comes as this one-byte
  // buffer with length 0.
  static const std::uint8_t kEmpty[1] = {0};
  return callback(ctx, data != nullptr ? data : kEmpty, length);
}

int ServerPropertyITPolicy::redirectionFlag(bool* present, bool* value) const {
  if (present == nullptr || value == nullptr) return kMissingArgument;
  const std::uint8_t* data = nullptr;
  int length = 0;
  if (!section(kSectionAOffset, &data, &length)) return kMissingArgument;
  kvn::DeviceCapabilityFlag flag;
  // With no section, the flag keeps its default-constructed state.
  if (data != nullptr) flag.parse(data, length);
  *present = flag.isPresent() != 0;
  *value = flag.getValue() != 0;
  return kOk;
}

int ServerPropertyITPolicy::policyText(kvn::TextCallback cb, void* ctx) const {
  if (cb == nullptr) return kMissingArgument;
  ITPolicyRules r;
  if (!rules(&r)) return kMissingArgument;
  // An absent text reaches the callback as an empty string, the same as a present empty one;
  // signaturePresent tells them apart.
  return cb(ctx, r.policyText ? r.policyText->c_str() : "");
}

int ServerPropertyITPolicy::pinFlag(bool* out) const {
  if (out == nullptr) return kMissingArgument;
  ITPolicyRules r;
  if (!rules(&r)) return kMissingArgument;
  *out = r.pinFlag.isPresent() != 0 && r.pinFlag.getValue() != 0;
  return kOk;
}

int ServerPropertyITPolicy::signaturePresent(bool* out) const {
  if (out == nullptr) return kMissingArgument;
  ITPolicyRules r;
  if (!rules(&r)) return kMissingArgument;
  *out = r.signature.has_value();
  return kOk;
}

int ServerPropertyITPolicy::signature(kvn::TextCallback cb, void* ctx) const {
  if (cb == nullptr) return kMissingArgument;
  ITPolicyRules r;
  if (!rules(&r)) return kMissingArgument;
  return cb(ctx, r.signature ? r.signature->c_str() : "");
}

int ServerPropertyITPolicy::saveInSentPresent(bool* out) const {
  if (out == nullptr) return kMissingArgument;
  ITPolicyRules r;
  if (!rules(&r)) return kMissingArgument;
  *out = r.saveInSentFlag.isPresent() != 0;
  return kOk;
}

int ServerPropertyITPolicy::saveInSentValue(bool* out) const {
  if (out == nullptr) return kMissingArgument;
  ITPolicyRules r;
  if (!rules(&r)) return kMissingArgument;
  *out = r.saveInSentFlag.getValue() != 0;
  return kOk;
}

int ServerPropertyITPolicy::calendarAllowed(bool* out) const {
  if (out == nullptr) return kMissingArgument;
  ITPolicyRules r;
  if (!rules(&r)) return kMissingArgument;
  *out = r.calendarFlag.getValue() != 0;
  return kOk;
}

int ServerPropertyITPolicy::stamp(std::int64_t unixTime) {
  const std::vector<std::uint8_t>& b = bytes();
  // A blob shorter than the header, including an empty one, is left unchanged and reported as
  // success.
  if (b.size() < static_cast<std::size_t>(kPolicyHeaderBytes)) return kOk;
  // b refers to the stored bytes that set replaces, so the header is edited in a copy. An
  // allocation failure is returned instead of thrown.
  std::vector<std::uint8_t> copy;
  try {
    copy = b;
  } catch (const std::bad_alloc&) {
    return kMapiFailure;
  }
  kvn::writeLittleEndian32(copy.data() + kStatusOffset, kDeliveredStatus);
  // The time is stored as seconds counted from kSeconds1970To2000 and truncated to 32 bits, so
  // unixTime 946688400 is written as 3600.
  kvn::writeLittleEndian32(copy.data() + kStatusTimeOffset,
                           static_cast<std::uint32_t>(unixTime - kSeconds1970To2000));
  return set(copy.data(), static_cast<int>(copy.size()));
}

}  // namespace qvexch
