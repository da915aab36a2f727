// The filter-set blob: the user's mail filter rules as one byte string, as
// the Filters page, filter files and the server plug-ins' filter slots
// exchange it. Integers are unsigned 32-bit little-endian, unaligned.
//
//   0x01, u32 0x10000          version
//   0x02, flags, value         default options (flags 1: unmatched mail is
//                              forwarded)
//   records: 0x03, u32 L, L bytes of fields, 0x04
//
// Fields (each at most once per record): 32 status byte, 34 name,
// 35 from, 41 send to, 37 subject, 38 body (texts: u32 N, N bytes; a first
// byte 0x00 marks UTF-8, otherwise Windows-1252), 36 recipient types byte,
// 40 importance u32 (1 high, 2 normal, 3 low), 39 mood stamp u32, 33 action
// option pair. A blob is at most 0x1FFFF bytes; the header alone is an
// empty, valid set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvconfig {

// Result codes.
inline constexpr int kFilterOk = 0;
inline constexpr int kFilterBadArgument = 1;
inline constexpr int kFilterUnmappable = 3;  // a field that cannot be coded or mapped
inline constexpr int kFilterFileError = 4;
inline constexpr int kFilterInvalid = 5;  // no valid blob, a rule rejected, or no room
// FilterRule::set's failures.
inline constexpr int kFilterRuleRejected = -1;
inline constexpr int kFilterRuleNoMemory = -2;

inline constexpr int kMaxFilterBlobBytes = 0x1FFFF;
inline constexpr int kMaxFilterFileRead = 0x20000;
inline constexpr int kFilterHeaderBytes = 14;
inline constexpr const char* kFilterFileExtension = "kfi";

// Field tags.
enum FilterTag : std::uint8_t {
  kTagVersion = 0x01,
  kTagDefaultOptions = 0x02,
  kTagRecord = 0x03,
  kTagRecordEnd = 0x04,
  kTagStatus = 32,
  kTagAction = 33,
  kTagName = 34,
  kTagFrom = 35,
  kTagRecipientTypes = 36,
  kTagSubject = 37,
  kTagBody = 38,
  kTagMoodStamp = 39,
  kTagImportance = 40,
  kTagSendTo = 41,
};

// Forward, first option, second option: flags 0, 1, 3, 5, 7.
struct FilterOptions {
  std::uint32_t flags = 0;
  std::uint32_t value = 0;
};

// Flags 0, 1, 3, 5 or 7, and a value other than 0 only with flag 4.
[[nodiscard]] bool isValidFilterOptions(const FilterOptions& options);
// The same over 8 raw bytes (two little-endian words).
[[nodiscard]] bool isValidFilterOptions(const std::uint8_t* pair);

// The size (4 + n) of a length-prefixed value starting at field when it
// fits in `remaining` bytes; -1 when it does not (or remaining is below 4).
[[nodiscard]] int filterFieldSize(std::int32_t remaining, const std::uint8_t* field);

[[nodiscard]] bool validateFilterBlob(const std::uint8_t* blob, std::int32_t length);

// One rule as the writer takes it and the reader hands it out. Texts are
// UTF-16 with a length in units; a pointer may be null only with length 0.
// recipientTypes: bit 0 TO, bit 1 CC, bit 2 BCC. importance: 0 none, 1 low,
// 2 normal, 3 high. moodStamp 0..4. action 0 do not forward, 1 forward,
// 2..4 forward with the first, the second or both options.
using FilterRecordCallback = int (*)(void* context, std::uint8_t status, const char16_t* name, int nameLength,
                                     const char16_t* fromAddresses, int fromLength,
                                     const char16_t* sendToAddresses, int sendToLength,
                                     const char16_t* subjectText, int subjectLength, const char16_t* bodyText,
                                     int bodyLength, std::uint32_t recipientTypes, std::int32_t importance,
                                     std::int32_t moodStamp, std::int32_t action);

// Where appendFilterRecord writes.
struct FilterWriteCursor {
  std::uint8_t* position = nullptr;
  std::int32_t remaining = 0;
};

// A FilterRecordCallback whose context is a FilterWriteCursor. kFilterOk;
// kFilterBadArgument; kFilterUnmappable (internal coding error);
// kFilterInvalid: rule rejected (a name without a graphic character, or no
// condition) or no room. A failed rule leaves
// the cursor where it was.
int appendFilterRecord(void* cursor, std::uint8_t status, const char16_t* name, int nameLength,
                       const char16_t* fromAddresses, int fromLength, const char16_t* sendToAddresses,
                       int sendToLength, const char16_t* subjectText, int subjectLength,
                       const char16_t* bodyText, int bodyLength, std::uint32_t recipientTypes,
                       std::int32_t importance, std::int32_t moodStamp, std::int32_t action);

// Calls add(cursor, ...) once per rule, in order, and sets the default.
using FilterEnumerator = int (*)(void* context, FilterRecordCallback add, void* cursor,
                                 bool* forwardByDefault);
// Receives a finished blob; its result is the build's result.
using FilterBlobConsumer = int (*)(void* context, const std::uint8_t* blob, int length);

// Builds a blob of the enumerated rules and hands it to the consumer.
// kFilterBadArgument when a function is missing; the enumerator's non-zero result (the consumer is
// then not called); otherwise the consumer's result.
int buildFilterBlob(FilterEnumerator enumerate, void* enumerateContext, FilterBlobConsumer consume,
                    void* consumeContext);

// Validates the blob, then calls add once per rule. kFilterOk;
// kFilterBadArgument; kFilterInvalid (nothing called); kFilterUnmappable for
// a field that cannot be mapped; or the callback's result other than
// kFilterOk, which stops the reading.
int readFilterBlob(const std::uint8_t* blob, std::int32_t length, FilterRecordCallback add, void* context,
                   bool* forwardByDefault);

// Reads at most `size` bytes into buffer; the count, or -1 on a read error.
using FilterFileReader = int (*)(void* context, std::uint8_t* buffer, int size);
// Writes all bytes; false on failure.
using FilterFileWriter = bool (*)(void* context, const std::uint8_t* data, int length);

// One read of at most 0x20000 bytes: kFilterFileError for a failed read or a
// count out of range; kFilterInvalid when the bytes are no valid blob;
// kFilterBadArgument when a function is missing; otherwise the consumer's
// result.
std::int32_t loadFilterBlobFromFile(FilterFileReader read, void* readContext, FilterBlobConsumer consume,
                                    void* consumeContext);
// Validates (kFilterInvalid), checks the arguments (kFilterBadArgument), then
// writes: kFilterFileError on failure, else kFilterOk.
std::int32_t saveFilterBlobToFile(const std::uint8_t* blob, std::int32_t length, FilterFileWriter write,
                                  void* writeContext);

// Reader and writer over a stdio FILE* context (opened "rb" / "wb").
int readFilterFile(void* file, std::uint8_t* buffer, int size);
bool writeFilterFile(void* file, const std::uint8_t* data, int length);

// The Filters page's record of one rule.
struct FilterRule {
  bool status = true;
  std::u16string name;
  std::optional<std::u16string> fromAddresses;
  std::optional<std::u16string> sendToAddresses;
  std::optional<std::u16string> subjectText;
  std::optional<std::u16string> bodyText;
  std::uint32_t recipientTypes = 0;
  std::int32_t importance = 0;
  std::int32_t moodStamp = 0;
  std::int32_t action = 1;

  // Copies the values (a length of 0 stores no text); the status stays.
  // kFilterOk; kFilterRuleRejected for a missing or empty name, a missing
  // text with a length above 0 or a negative length; kFilterRuleNoMemory
  // when memory runs out.
  int set(const char16_t* ruleName, int nameLength, const char16_t* from, int fromLength,
          const char16_t* sendTo, int sendToLength, const char16_t* subject, int subjectLength,
          const char16_t* body, int bodyLength, std::uint32_t types, std::int32_t ruleImportance,
          std::int32_t mood, std::int32_t ruleAction);

  // Hands the rule to a record callback (the writer, for example).
  int deliver(FilterRecordCallback add, void* context) const;
};

}  // namespace qvconfig
