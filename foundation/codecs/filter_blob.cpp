/*
 * Writes, checks and reads filter blobs: little-endian bytes holding a version header, default
 * options, and one record per rule made of tagged fields closed by an end tag. buildFilterBlob has
 * an enumerator call appendFilterRecord once per rule; each call encodes the rule's texts and
 * copies a whole record through a FilterWriteCursor. readFilterBlob validates the blob first and
 * then walks it without bounds checks, passing each record to a callback with appendFilterRecord's
 * argument list. The file helpers move blobs to and from stdio streams and validate at each end.
 * FilterRule holds one rule and replays it to such a callback.
 */
#include "kvn/filter_blob.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "kvn/byte_order.h"
#include "kvn/text_convert.h"

namespace qvconfig {
namespace {

// The only version number accepted after the version tag.
constexpr std::uint32_t kFormatVersion = 0x10000;
// Action and default options both take a four-byte flags word followed by a four-byte value word.
constexpr int kOptionBytes = 8;

// The blob's numbers are little-endian.
constexpr auto readU32 = kvn::readLittleEndian32;
constexpr auto writeU32 = kvn::writeLittleEndian32;

void putU32(std::string& out, std::uint32_t v) {
  std::uint8_t bytes[4];
  writeU32(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), 4);
}

// The Windows-1252 byte that reads back as this unit, if any.
std::optional<std::uint8_t> cp1252ByteFor(char16_t unit) {
  // Units up to 0xFF outside 0x80 to 0x9F are the same in both encodings and map to themselves.
  // Other units count only if the looked-up byte is nonzero and maps back to the same unit.
  if (unit <= 0xFF && !(unit >= 0x80 && unit <= 0x9F)) return static_cast<std::uint8_t>(unit);
  const std::uint8_t byte = kvn::wideToCp1252Byte(unit);
  if (byte != 0 && kvn::cp1252ByteToWide(byte) == unit) return byte;
  return std::nullopt;
}

// A text value's bytes: Windows-1252 when every character survives the
// round trip, else the 0x00 marker and UTF-8. A text starting with U+0000
// also takes the marker, so that its first byte is not mistaken for one.
bool encodeText(std::u16string_view text, std::string& out) {
  out.clear();
  // An empty text counts as plain and encodes to no bytes.
  bool plain = text.empty() || text.front() != 0;
  for (std::size_t i = 0; plain && i < text.size(); ++i) plain = cp1252ByteFor(text[i]).has_value();
  if (plain) {
    for (const char16_t unit : text) out.push_back(static_cast<char>(*cp1252ByteFor(unit)));
    return true;
  }
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so the marker plus three bytes per unit is always enough. The string is cut back to
  // what was written.
  out.resize(1 + text.size() * 3);
  out[0] = '\0';
  const char16_t* source = text.data();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data() + 1);
  auto* targetEnd = reinterpret_cast<std::uint8_t*>(out.data() + out.size());
  if (kvn::utf16ToUtf8(&source, text.data() + text.size(), &target, targetEnd) != kvn::conversionOK)
    return false;
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(target) - out.data()));
  return true;
}

void decodeText(const std::uint8_t* bytes, std::uint32_t n, std::u16string& out) {
  out.clear();
  if (n == 0) return;
  // A first byte other than 0 means Windows-1252, one unit per byte; 0 marks UTF-8 in the bytes
  // after it.
  if (bytes[0] != 0) {
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(kvn::cp1252ByteToWide(bytes[i]));
    return;
  }
  // UTF-8 never gives more UTF-16 units than it has bytes, so n units hold the n - 1 bytes after
  // the marker.
  out.resize(n);
  const std::uint8_t* source = bytes + 1;
  char16_t* target = out.data();
  // Ill-formed UTF-8 reads as U+FFFD; a character cut off at the end is
  // dropped. Either way the rest of the text is kept.
  kvn::utf8ToUtf16(&source, bytes + n, &target, out.data() + out.size());
  out.resize(static_cast<std::size_t>(target - out.data()));
}

// A rule name must contain at least one unit this accepts. Controls, space, the C1 range, no-break
// space and the listed space, separator and zero-width units are rejected.
bool isGraphic(char16_t unit) {
  if (unit <= 0x20 || unit == 0x7F || (unit >= 0x80 && unit <= 0xA0)) return false;
  if (unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200B) || unit == 0x2028 || unit == 0x2029 ||
      unit == 0x202F || unit == 0x205F || unit == 0x3000 || unit == 0xFEFF)
    return false;
  return true;
}

// Gives the flags word written for actions 0 to 4; readFilterBlob maps flags back by searching
// entries 1 to 4. Each entry is accepted by isValidFilterOptions with a zero value.
constexpr std::uint32_t kFlagsForAction[] = {0, 1, 3, 5, 7};

struct TextArg {
  const char16_t* text;
  int length;
};

// A null text is allowed only with length 0, and a negative length is refused.
bool textArgOk(const TextArg& t) { return t.length >= 0 && !(t.text == nullptr && t.length > 0); }

std::u16string_view view(const TextArg& t) {
  return t.length > 0 ? std::u16string_view(t.text, static_cast<std::size_t>(t.length))
                      : std::u16string_view();
}

}  // namespace

// Flags must be 0, 1, 3, 5 or 7, and a nonzero value needs bit 4 set: {3, 9} fails and {5, 9}
// passes.
bool isValidFilterOptions(const FilterOptions& options) {
  switch (options.flags) {
    case 0:
    case 1:
    case 3:
    case 5:
    case 7:
      return options.value == 0 || (options.flags & 4) != 0;
    default:
      return false;
  }
}

// Reads the flags and then the value; the caller must have eight readable bytes at pair.
bool isValidFilterOptions(const std::uint8_t* pair) {
  return pair != nullptr && isValidFilterOptions(FilterOptions{readU32(pair), readU32(pair + 4)});
}

// A field is a four-byte count n followed by n bytes. It returns 4 + n when that fits in
// remaining, else -1: with remaining 10, n = 6 gives 10 and n = 7 gives -1. Comparing n with
// remaining - 4 only after remaining >= 4 keeps the sum from overflowing.
int filterFieldSize(std::int32_t remaining, const std::uint8_t* field) {
  if (field == nullptr || remaining < 4) return -1;
  const std::uint32_t n = readU32(field);
  if (n > static_cast<std::uint32_t>(remaining - 4)) return -1;
  return static_cast<int>(4 + n);
}

bool validateFilterBlob(const std::uint8_t* blob, std::int32_t length) {
  if (blob == nullptr || length < 1 || length > kMaxFilterBlobBytes) return false;
  const std::uint8_t* p = blob;
  std::int32_t left = length;
  // The header is the version tag, kFormatVersion, the default-options tag and valid options. Each
  // record that follows is a tag, a four-byte body length, the body and an end tag, with nothing
  // left over.
  if (p[0] != kTagVersion || left < 5 || readU32(p + 1) != kFormatVersion) return false;
  p += 5;
  left -= 5;
  if (left < 1 || p[0] != kTagDefaultOptions || left < 1 + kOptionBytes || !isValidFilterOptions(p + 1))
    return false;
  p += 1 + kOptionBytes;
  left -= 1 + kOptionBytes;

  while (left > 0) {
    if (p[0] != kTagRecord || left < 5) return false;
    const std::uint32_t bodyLength = readU32(p + 1);
    p += 5;
    left -= 5;
    // A zero or oversized body is refused before any field is read, so every field read stays
    // inside the blob.
    if (bodyLength == 0 || bodyLength > static_cast<std::uint32_t>(left)) return false;
    const std::uint8_t* field = p;
    std::int32_t fieldLeft = static_cast<std::int32_t>(bodyLength);
    // seen rejects a repeated tag. condition records whether some field beyond status, action and
    // name narrows the rule.
    bool seen[10] = {};
    bool condition = false;
    while (fieldLeft > 0) {
      const std::uint8_t tag = field[0];
      if (tag < kTagStatus || tag > kTagSendTo || seen[tag - kTagStatus]) return false;
      seen[tag - kTagStatus] = true;
      ++field;
      --fieldLeft;
      int used = 0;
      switch (tag) {
        case kTagStatus:
          used = 1;
          break;
        case kTagAction:
          if (fieldLeft < kOptionBytes || !isValidFilterOptions(field)) return false;
          used = kOptionBytes;
          break;
        case kTagName:
          used = filterFieldSize(fieldLeft, field);
          // The name must hold at least one byte; condition texts may be empty but then do not
          // count as a condition.
          if (used <= 4) return false;
          break;
        case kTagFrom:
        case kTagSubject:
        case kTagBody:
        case kTagSendTo:
          used = filterFieldSize(fieldLeft, field);
          if (used < 0) return false;
          if (used > 4) condition = true;
          break;
        case kTagRecipientTypes:
          if (fieldLeft < 1 || field[0] >= 8) return false;
          if (field[0] != 0) condition = true;
          used = 1;
          break;
        case kTagMoodStamp:
        case kTagImportance:
          // The stored mood stamp must be 0 to 4 and the stored importance 0 to 3; a nonzero value
          // counts as a condition.
          if (fieldLeft < 4 || readU32(field) > (tag == kTagMoodStamp ? 4u : 3u)) return false;
          if (readU32(field) != 0) condition = true;
          used = 4;
          break;
        default:
          return false;
      }
      // Status and recipient types are given a size of 1 before any check that the byte exists, so
      // this catches a body that ends right after their tag.
      if (used > fieldLeft) return false;
      field += used;
      fieldLeft -= used;
    }
    // Every record needs status, action and name, plus at least one condition.
    if (!seen[kTagStatus - kTagStatus] || !seen[kTagAction - kTagStatus] || !seen[kTagName - kTagStatus] ||
        !condition)
      return false;
    p += bodyLength;
    left -= static_cast<std::int32_t>(bodyLength);
    if (left < 1 || p[0] != kTagRecordEnd) return false;
    ++p;
    --left;
  }
  return true;
}

int appendFilterRecord(void* context, std::uint8_t status, const char16_t* name, int nameLength,
                       const char16_t* fromAddresses, int fromLength, const char16_t* sendToAddresses,
                       int sendToLength, const char16_t* subjectText, int subjectLength,
                       const char16_t* bodyText, int bodyLength, std::uint32_t recipientTypes,
                       std::int32_t importance, std::int32_t moodStamp, std::int32_t action) {
  // Returns kFilterBadArgument for missing or out-of-range input. It returns kFilterInvalid when
  // the name has no graphic unit, when there is no condition, or when the record does not fit. It
  // returns kFilterUnmappable when a text cannot be encoded or memory runs out, and kFilterOk
  // after moving the cursor past the new record.
  auto* cursor = static_cast<FilterWriteCursor*>(context);
  const TextArg from{fromAddresses, fromLength}, sendTo{sendToAddresses, sendToLength},
      subject{subjectText, subjectLength}, body{bodyText, bodyLength};
  if (cursor == nullptr || cursor->position == nullptr || name == nullptr || nameLength <= 0 ||
      !textArgOk(from) || !textArgOk(sendTo) || !textArgOk(subject) || !textArgOk(body) ||
      recipientTypes >= 8 || importance < 0 || importance > 3 || moodStamp < 0 || moodStamp > 4 ||
      action < 0 || action > 4)
    return kFilterBadArgument;

  const std::u16string_view nameText(name, static_cast<std::size_t>(nameLength));
  bool graphic = false;
  for (const char16_t unit : nameText) graphic = graphic || isGraphic(unit);
  // Mirrors the validator's condition rule, so the written record passes validation.
  const bool anyCondition = fromLength > 0 || sendToLength > 0 || subjectLength > 0 || bodyLength > 0 ||
                            recipientTypes != 0 || importance != 0 || moodStamp != 0;
  if (!graphic || !anyCondition) return kFilterInvalid;

  // The record is put together aside and copied only when it fits whole, so
  // a rule that fails leaves the cursor and the blob as they were.
  std::string record;
  std::string text;
  try {
    record.push_back(static_cast<char>(kTagRecord));
    // Placeholder for the body length, filled in once the record's size is known.
    putU32(record, 0);
    record.push_back(static_cast<char>(kTagStatus));
    record.push_back(static_cast<char>(status));
    const auto putText = [&](std::uint8_t tag, std::u16string_view value) {
      if (!encodeText(value, text)) return false;
      record.push_back(static_cast<char>(tag));
      putU32(record, static_cast<std::uint32_t>(text.size()));
      record += text;
      return true;
    };
    // The name is always written; the other texts only when non-empty, in the order from, send to,
    // subject, body.
    if (!putText(kTagName, nameText)) return kFilterUnmappable;
    const std::pair<std::uint8_t, TextArg> texts[] = {
        {kTagFrom, from}, {kTagSendTo, sendTo}, {kTagSubject, subject}, {kTagBody, body}};
    for (const auto& [tag, arg] : texts) {
      if (arg.length > 0 && !putText(tag, view(arg))) return kFilterUnmappable;
    }
    if (recipientTypes != 0) {
      record.push_back(static_cast<char>(kTagRecipientTypes));
      record.push_back(static_cast<char>(recipientTypes));
    }
    if (importance != 0) {
      // The editor lists low, normal, high; the blob counts from high.
      record.push_back(static_cast<char>(kTagImportance));
      // Importance 1 is stored as 3 and importance 3 as 1, both within the validator's range.
      putU32(record, static_cast<std::uint32_t>(4 - importance));
    }
    if (moodStamp != 0) {
      record.push_back(static_cast<char>(kTagMoodStamp));
      putU32(record, static_cast<std::uint32_t>(moodStamp));
    }
    record.push_back(static_cast<char>(kTagAction));
    putU32(record, kFlagsForAction[action]);
    // A zero value word is valid with every flags word in kFlagsForAction.
    putU32(record, 0);
  } catch (const std::bad_alloc&) {
    return kFilterUnmappable;
  }
  // The body length counts everything after the tag and length word and excludes the end tag
  // pushed next.
  const std::size_t bodyLengthBytes = record.size() - 5;
  record.push_back(static_cast<char>(kTagRecordEnd));
  // A negative remaining also counts as no room.
  if (cursor->remaining < 0 || record.size() > static_cast<std::size_t>(cursor->remaining))
    return kFilterInvalid;
  writeU32(reinterpret_cast<std::uint8_t*>(record.data()) + 1, static_cast<std::uint32_t>(bodyLengthBytes));
  std::memcpy(cursor->position, record.data(), record.size());
  cursor->position += record.size();
  cursor->remaining -= static_cast<std::int32_t>(record.size());
  return kFilterOk;
}

int buildFilterBlob(FilterEnumerator enumerate, void* enumerateContext, FilterBlobConsumer consume,
                    void* consumeContext) {
  if (enumerate == nullptr || consume == nullptr) return kFilterBadArgument;
  // The header goes first and records follow from the cursor; the default options are filled in
  // last, because forwardByDefault is known only after the enumerator returns.
  std::vector<std::uint8_t> blob(kMaxFilterBlobBytes);
  blob[0] = kTagVersion;
  writeU32(&blob[1], kFormatVersion);
  blob[5] = kTagDefaultOptions;
  FilterWriteCursor cursor{blob.data() + kFilterHeaderBytes, kMaxFilterBlobBytes - kFilterHeaderBytes};
  bool forwardByDefault = false;
  // The enumerator gets appendFilterRecord, the cursor and the forwarding flag. Any result other
  // than kFilterOk returns before consume is called.
  const int result = enumerate(enumerateContext, &appendFilterRecord, &cursor, &forwardByDefault);
  if (result != kFilterOk) return result;
  // Forwarding becomes flags 1 and otherwise 0, each with value 0; both are valid default options.
  writeU32(&blob[6], forwardByDefault ? 1 : 0);
  writeU32(&blob[10], 0);
  const int length = static_cast<int>(cursor.position - blob.data());
  // The writer only ever puts together blobs the reader accepts.
  assert(validateFilterBlob(blob.data(), length));
  return consume(consumeContext, blob.data(), length);
}

int readFilterBlob(const std::uint8_t* blob, std::int32_t length, FilterRecordCallback add, void* context,
                   bool* forwardByDefault) {
  if (blob == nullptr || length <= 0 || add == nullptr || forwardByDefault == nullptr)
    return kFilterBadArgument;
  if (!validateFilterBlob(blob, length)) return kFilterInvalid;
  *forwardByDefault = (readU32(blob + 6) & 1) != 0;

  // Validation has already proved each record's tag, length, fields and end tag, so the reads
  // below do no bounds checks.
  const std::uint8_t* p = blob + kFilterHeaderBytes;
  const std::uint8_t* end = blob + length;
  while (p < end) {
    const std::uint32_t bodyLength = readU32(p + 1);
    const std::uint8_t* field = p + 5;
    const std::uint8_t* bodyEnd = field + bodyLength;
    std::uint8_t status = 0;
    std::u16string texts[5];  // name, from, send to, subject, body
    std::uint32_t recipientTypes = 0;
    // Defaults for fields a record omits. Every valid record has an action field, which replaces
    // the initial 1.
    std::int32_t importance = 0, moodStamp = 0, action = 1;
    while (field < bodyEnd) {
      const std::uint8_t tag = *field++;
      switch (tag) {
        case kTagStatus:
          status = *field != 0 ? 1 : 0;
          field += 1;
          break;
        case kTagAction: {
          const std::uint32_t flags = readU32(field), value = readU32(field + 4);
          // The action becomes the index among 1 to 4 whose flags match while the value is 0, and
          // stays 0 otherwise. Flags 3 with value 0 give 2.
          action = 0;
          for (std::int32_t a = 1; a <= 4 && value == 0; ++a) {
            if (kFlagsForAction[a] == flags) action = a;
          }
          field += kOptionBytes;
          break;
        }
        case kTagName:
        case kTagFrom:
        case kTagSendTo:
        case kTagSubject:
        case kTagBody: {
          const int slot = tag == kTagName      ? 0
                           : tag == kTagFrom    ? 1
                           : tag == kTagSendTo  ? 2
                           : tag == kTagSubject ? 3
                                                : 4;
          const std::uint32_t n = readU32(field);
          try {
            decodeText(field + 4, n, texts[slot]);
          } catch (const std::bad_alloc&) {
            return kFilterUnmappable;
          }
          field += 4 + n;
          break;
        }
        case kTagRecipientTypes:
          recipientTypes = *field;
          field += 1;
          break;
        case kTagImportance: {
          const std::uint32_t stored = readU32(field);
          // Undoes the writer's 4 - importance; a stored 0 means no importance.
          importance = stored == 0 ? 0 : static_cast<std::int32_t>(4 - stored);
          field += 4;
          break;
        }
        case kTagMoodStamp:
          moodStamp = static_cast<std::int32_t>(readU32(field));
          field += 4;
          break;
        default:
          return kFilterUnmappable;
      }
    }
    // Empty texts are passed as null with length 0, which appendFilterRecord accepts for absent
    // conditions.
    const auto arg = [&](int i) { return texts[i].empty() ? nullptr : texts[i].data(); };
    const auto len = [&](int i) { return static_cast<int>(texts[i].size()); };
    const int result = add(context, status, arg(0), len(0), arg(1), len(1), arg(2), len(2), arg(3), len(3),
                           arg(4), len(4), recipientTypes, importance, moodStamp, action);
    if (result != kFilterOk) return result;
    // Skips the record's end tag.
    p = bodyEnd + 1;
  }
  return kFilterOk;
}

std::int32_t loadFilterBlobFromFile(FilterFileReader read, void* readContext, FilterBlobConsumer consume,
                                    void* consumeContext) {
  if (read == nullptr || consume == nullptr) return kFilterBadArgument;
  std::vector<std::uint8_t> buffer(kMaxFilterFileRead);
  const int count = read(readContext, buffer.data(), kMaxFilterFileRead);
  // A count above kMaxFilterFileRead, as readFilterFile returns for an oversized file, is a file
  // error before any validation.
  if (count < 0 || count > kMaxFilterFileRead) return kFilterFileError;
  if (!validateFilterBlob(buffer.data(), count)) return kFilterInvalid;
  return consume(consumeContext, buffer.data(), count);
}

std::int32_t saveFilterBlobToFile(const std::uint8_t* blob, std::int32_t length, FilterFileWriter write,
                                  void* writeContext) {
  // Only blobs that pass validation reach write, and a false result from write becomes
  // kFilterFileError.
  if (blob == nullptr || length < 0 || write == nullptr) return kFilterBadArgument;
  if (!validateFilterBlob(blob, length)) return kFilterInvalid;
  return write(writeContext, blob, length) ? kFilterOk : kFilterFileError;
}

int readFilterFile(void* file, std::uint8_t* buffer, int size) {
  auto* stream = static_cast<std::FILE*>(file);
  if (stream == nullptr || buffer == nullptr || size < 0) return -1;
  const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(size), stream);
  if (std::ferror(stream)) return -1;
  // A file larger than the buffer is no valid blob; one byte more tells so
  // without reading the rest.
  if (n == static_cast<std::size_t>(size) && std::fgetc(stream) != EOF) return size + 1;
  // A file shorter than the buffer returns the bytes actually read.
  return static_cast<int>(n);
}

bool writeFilterFile(void* file, const std::uint8_t* data, int length) {
  auto* stream = static_cast<std::FILE*>(file);
  if (stream == nullptr || data == nullptr || length < 0) return false;
  // Success needs every byte written and the flush to succeed.
  return std::fwrite(data, 1, static_cast<std::size_t>(length), stream) == static_cast<std::size_t>(length) &&
         std::fflush(stream) == 0;
}

int FilterRule::set(const char16_t* ruleName, int nameLength, const char16_t* from, int fromLength,
                    const char16_t* sendTo, int sendToLength, const char16_t* subject, int subjectLength,
                    const char16_t* body, int bodyLength, std::uint32_t types, std::int32_t ruleImportance,
                    std::int32_t mood, std::int32_t ruleAction) {
  // The name and texts are checked first, and the new rule is built in a copy that is moved in
  // only at the end, so a rejected call or a failed allocation leaves the rule unchanged. Status
  // keeps its current value, and empty texts become absent optionals. Types, importance, mood and
  // action are stored without range checks.
  const TextArg args[] = {
      {from, fromLength}, {sendTo, sendToLength}, {subject, subjectLength}, {body, bodyLength}};
  if (ruleName == nullptr || nameLength <= 0) return kFilterRuleRejected;
  for (const auto& a : args) {
    if (!textArgOk(a)) return kFilterRuleRejected;
  }
  try {
    const auto optionalText = [](const TextArg& a) -> std::optional<std::u16string> {
      if (a.length == 0) return std::nullopt;
      return std::u16string(a.text, static_cast<std::size_t>(a.length));
    };
    FilterRule copy;
    copy.status = status;
    copy.name.assign(ruleName, static_cast<std::size_t>(nameLength));
    copy.fromAddresses = optionalText(args[0]);
    copy.sendToAddresses = optionalText(args[1]);
    copy.subjectText = optionalText(args[2]);
    copy.bodyText = optionalText(args[3]);
    copy.recipientTypes = types;
    copy.importance = ruleImportance;
    copy.moodStamp = mood;
    copy.action = ruleAction;
    *this = std::move(copy);
  } catch (const std::bad_alloc&) {
    return kFilterRuleNoMemory;
  }
  return kFilterOk;
}

// Absent texts become null with length 0 and status becomes 0 or 1. The rule's fields are then
// passed to add in appendFilterRecord's argument order.
int FilterRule::deliver(FilterRecordCallback add, void* context) const {
  if (add == nullptr) return kFilterBadArgument;
  const auto ptr = [](const std::optional<std::u16string>& t) { return t ? t->data() : nullptr; };
  const auto len = [](const std::optional<std::u16string>& t) { return t ? static_cast<int>(t->size()) : 0; };
  return add(context, status ? 1 : 0, name.data(), static_cast<int>(name.size()), ptr(fromAddresses),
             len(fromAddresses), ptr(sendToAddresses), len(sendToAddresses), ptr(subjectText),
             len(subjectText), ptr(bodyText), len(bodyText), recipientTypes, importance, moodStamp, action);
}

}  // namespace qvconfig
