/*
 * Converts filter rules between the Account document's ten parallel text lists and the tagged
 * filter-set blob. loadFilters reads the lists from a summary buffer and writes, through a
 * capacity-bounded BlobWriter, a header (version, then default options taken from
 * ForwardToHandheldByDefault) and one record per status entry. It drops any record that fails
 * validation on its own. saveFilters goes the other way: it writes the two forward items, walks
 * the blob's records, turns each into one LMBCS entry per list with convertRecord, and rebuilds
 * every list item in the note. Texts travel as UTF-16 in between; the blob keeps them as
 * Windows-1252, or as a 0x00 marker followed by UTF-8.
 */
#include "qvnotes/account_filters.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kvn/byte_order.h"
#include "kvn/filter_blob.h"
#include "kvn/kvn_string.h"
#include "kvn/text_convert.h"
#include "notes/nsfitem.h"
#include "notes/nsfsearch.h"
#include "qvlog/Log.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/stored_forms.h"
#include "qvnotes/user_settings.h"

namespace qvnotes {

namespace {

// The entries of one list item, whole: the program takes the rules' texts in
// UTF-16, so no character is lost on the way.
using List = std::vector<std::u16string>;

// "~" marks a field that a rule lacks. It exists in a narrow form for the LMBCS entries written
// back and a UTF-16 form for the entries read.
constexpr std::string_view kNoField = "~";
constexpr std::u16string_view kNoEntry = u"~";
constexpr int kListCount = 10;
// The enumerators follow the order of kFilterListItems, so lists[kFrom] holds the "FilterFroms"
// item.
enum ListIndex { kStatus, kName, kFrom, kSendTo, kSubject, kBody, kRecipients, kImportance, kMood, kAction };

// Slot 0 is empty, so a code's index is the value stored in the blob and 0 means no known code.
// For example, "TOCC" is stored as 3.
constexpr std::array<const char*, 8> kRecipientCodes = {"", "TO", "CC", "TOCC", "BCC", "TOBCC", "CCBCC", "A"};
constexpr std::array<const char*, 4> kImportanceCodes = {"", "H", "N", "L"};
constexpr std::array<const char*, 5> kMoodCodes = {"", "N", "P", "R", "C"};
struct ActionCode {
  std::uint32_t flags;
  const char* code;
};
// writeRecord maps a code to its flags and convertRecord maps the flags back. Flags outside this
// table come back as "~".
constexpr std::array<ActionCode, 5> kActionCodes = {
    {{0, "Fno"}, {1, "Fnh"}, {3, "Fhh"}, {5, "Fn"}, {7, "Fh"}}};

// Whether a list entry is the (ASCII) code.
bool isCode(std::u16string_view entry, std::string_view code) {
  // The four-iterator std::equal also compares lengths, so "YE" does not match "YES". Each UTF-16
  // unit is compared with the unsigned byte, case-sensitively.
  return std::equal(entry.begin(), entry.end(), code.begin(), code.end(),
                    [](char16_t unit, char c) { return unit == static_cast<unsigned char>(c); });
}

template <std::size_t N>
std::uint32_t codeValue(const std::array<const char*, N>& codes, std::u16string_view entry) {
  // The search starts at 1 to skip the empty slot. An unknown entry such as "Cc" yields 0.
  for (std::size_t i = 1; i < N; ++i) {
    if (isCode(entry, codes[i])) return static_cast<std::uint32_t>(i);
  }
  return 0;
}

constexpr auto readU32 = kvn::readLittleEndian32;

std::u16string entryText(const std::uint8_t* lmbcs, std::size_t length) {
  return wholeText(reinterpret_cast<const char*>(lmbcs), length);
}

// One list item of the summary buffer, its entries whole. False for an item
// of another type or a malformed list.
bool readList(const void* summary, const char* item, List* out) {
  out->clear();
  const void* value = nullptr;
  notes::WORD length = 0;
  notes::WORD type = 0;
  // An absent item reads as an empty list and succeeds, so every rule then lacks that field.
  if (!notes::NSFLocateSummaryValue(summary, item, &value, &length, &type)) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  // A single text value becomes one entry, or none if it is empty.
  if (type == notes::TYPE_TEXT) {
    if (length > 0) out->push_back(entryText(bytes, length));
    return true;
  }
  // The text list layout is a 16-bit count, then count 16-bit lengths, then the texts back to
  // back. With count 2 the first text starts at byte 6.
  if (type != notes::TYPE_TEXT_LIST || length < 2) return false;
  std::size_t count = kvn::readLittleEndian16(bytes);
  std::size_t pos = 2 + 2 * count;
  // A length table that runs past the value is malformed.
  if (pos > length) return false;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entryLength = kvn::readLittleEndian16(bytes + 2 + 2 * i);
    if (pos + entryLength > length) return false;
    // Zero-length entries are dropped here. This is why convertRecord never stores an empty entry.
    if (entryLength > 0) out->push_back(entryText(bytes + pos, entryLength));
    pos += entryLength;
  }
  return true;
}

// Appends to a byte buffer that may not grow past its capacity.
class BlobWriter {
 public:
  BlobWriter(std::uint8_t* blob, std::uint32_t capacity) : _blob(blob), _capacity(capacity) {}
  bool byte(std::uint8_t value) {
    // Once capacity is reached, each write fails and the bytes already written stay. Callers roll
    // back with truncate.
    if (_size >= _capacity) return false;
    _blob[_size++] = value;
    return true;
  }
  bool u32(std::uint32_t value) {
    // Bytes are written low byte first. For example, 0x10000 is written as 00 00 01 00.
    for (int shift = 0; shift < 32; shift += 8) {
      if (!byte(static_cast<std::uint8_t>(value >> shift))) return false;
    }
    return true;
  }
  bool bytes(const std::string& text) {
    for (char c : text) {
      if (!byte(static_cast<std::uint8_t>(c))) return false;
    }
    return true;
  }
  // No capacity check is made here, so at must point at four bytes already written, such as the
  // placeholder in writeRecord.
  void patchU32(std::uint32_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) _blob[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  [[nodiscard]] std::uint32_t size() const { return _size; }
  // truncate only moves the end back; later writes overwrite the bytes past it.
  void truncate(std::uint32_t size) { _size = size; }
  [[nodiscard]] const std::uint8_t* data() const { return _blob; }

 private:
  std::uint8_t* _blob;
  std::uint32_t _capacity;
  std::uint32_t _size = 0;
};

// A text as the blob holds it: Windows-1252 when that carries every
// character, else a 0x00 marker and UTF-8.
std::string blobText(std::u16string_view whole) {
  kvn::KVNString text(whole);
  // A null UTF-8 result leaves just the 0x00 marker.
  if (text.needsUnicode()) {
    const char* utf8 = text.toUtf8();
    return std::string(1, '\0') + (utf8 == nullptr ? "" : utf8);
  }
  return text.toCp1252();
}

// A blob text field's bytes -> the LMBCS text the Account document stores.
// A text read from the document goes back in the form it was read in; any
// other through the native code page, which holds every text the plug-in
// takes (setFilters refuses the rest).
std::string documentText(const std::uint8_t* data, std::uint32_t length) {
  kvn::KVNString text;
  // A leading 0 byte marks UTF-8. An empty field takes the Windows-1252 branch and stays empty.
  if (length > 0 && data[0] == 0) {
    text.assignUtf8(reinterpret_cast<const char*>(data + 1), static_cast<int>(length - 1));
  } else {
    text.assignCp1252(reinterpret_cast<const char*>(data), static_cast<int>(length));
  }
  if (std::optional<std::string> stored = storedForm(text.view())) return *std::move(stored);
  std::string lmbcs;
  std::string native;
  // If the text converts to the native code page without loss, it goes native to LMBCS. Otherwise
  // it goes straight from wide text to LMBCS.
  if (kvn::wideToMultiByteExactly(text.c_str(), text.length(), native, 0)) {
    TranslateNativeToLMBCS(native.c_str(), static_cast<int>(native.size()), &lmbcs);
  } else {
    wideToLMBCS(text.c_str(), text.length(), &lmbcs);
  }
  return lmbcs;
}

// A text field is the tag byte, a 32-bit byte count, then the bytes. "Bob" takes 1 + 4 + 3 = 8
// bytes.
bool writeText(BlobWriter& out, std::uint8_t tag, std::u16string_view whole) {
  std::string text = blobText(whole);
  return out.byte(tag) && out.u32(static_cast<std::uint32_t>(text.size())) && out.bytes(text);
}

// Rule i's entry of a list; a list shorter than the status list lacks the
// field for the rules past its end.
std::u16string_view entryOf(const std::array<List, kListCount>& lists, int list, std::size_t rule) {
  return rule < lists[list].size() ? std::u16string_view(lists[list][rule]) : kNoEntry;
}

// A record is kTagRecord, a 32-bit length, the fields, then kTagRecordEnd; the length counts only
// the fields. Status and name are always written. Every other field is written only when its entry
// is not "~". A status other than "YES" is stored as 0.
bool writeRecord(BlobWriter& out, const std::array<List, kListCount>& lists, std::size_t rule) {
  auto field = [&](int list) { return entryOf(lists, list, rule); };
  if (!out.byte(qvconfig::kTagRecord)) return false;
  // lengthAt remembers where the placeholder sits. It is patched once the field bytes are known;
  // 20 field bytes store 20.
  std::uint32_t lengthAt = out.size();
  if (!out.u32(0)) return false;
  std::uint32_t start = out.size();
  bool ok = out.byte(qvconfig::kTagStatus) && out.byte(isCode(field(kStatus), "YES") ? 1 : 0) &&
            writeText(out, qvconfig::kTagName, field(kName));
  const std::pair<int, std::uint8_t> texts[] = {{kFrom, qvconfig::kTagFrom},
                                                {kSendTo, qvconfig::kTagSendTo},
                                                {kSubject, qvconfig::kTagSubject},
                                                {kBody, qvconfig::kTagBody}};
  for (auto [list, tag] : texts) {
    // Checking ok first stops all writing after the first failure.
    if (ok && field(list) != kNoEntry) ok = writeText(out, tag, field(list));
  }
  if (ok && field(kRecipients) != kNoEntry) {
    ok = out.byte(qvconfig::kTagRecipientTypes) &&
         out.byte(static_cast<std::uint8_t>(codeValue(kRecipientCodes, field(kRecipients))));
  }
  if (ok && field(kImportance) != kNoEntry) {
    ok = out.byte(qvconfig::kTagImportance) && out.u32(codeValue(kImportanceCodes, field(kImportance)));
  }
  if (ok && field(kMood) != kNoEntry) {
    ok = out.byte(qvconfig::kTagMoodStamp) && out.u32(codeValue(kMoodCodes, field(kMood)));
  }
  if (ok && field(kAction) != kNoEntry) {
    std::uint32_t flags = 0;
    for (const auto& action : kActionCodes) {
      // If no code matches, flags stay 0, which reads back as "Fno".
      if (isCode(field(kAction), action.code)) flags = action.flags;
    }
    // The action is its flags followed by a zero word, eight bytes in all. convertRecord skips the
    // same eight.
    ok = out.byte(qvconfig::kTagAction) && out.u32(flags) && out.u32(0);
  }
  // On failure the placeholder is left unpatched; loadFilters then truncates to the record's
  // start.
  if (!ok) return false;
  out.patchU32(lengthAt, out.size() - start);
  return out.byte(qvconfig::kTagRecordEnd);
}

// True when the record at data[0, length) passes the desktop program's
// validation on its own behind a bare header.
bool isAcceptedRecord(const std::uint8_t* header, const std::uint8_t* record, std::uint32_t length) {
  // The blob's header is copied and this record added alone, so earlier records cannot affect the
  // check.
  std::vector<std::uint8_t> alone(header, header + qvconfig::kFilterHeaderBytes);
  alone.insert(alone.end(), record, record + length);
  return qvconfig::validateFilterBlob(alone.data(), static_cast<std::int32_t>(alone.size()));
}

// --- writer ------------------------------------------------------------------

// The entries of one record in LMBCS, one per list, "~" where the record has none.
using Entries = std::array<std::string, kListCount>;

template <std::size_t N>
std::string codeText(const std::array<const char*, N>& codes, std::uint32_t value) {
  // A value of 0 or past the table becomes "~", the same as a field the record lacks.
  return value > 0 && value < N ? codes[value] : std::string(kNoField);
}

void convertRecord(const std::uint8_t* fields, std::uint32_t length, Entries* entries) {
  // Every entry starts as "~", so a field the record lacks still fills its list's slot and keeps
  // the lists aligned by rule.
  entries->fill(std::string(kNoField));
  std::uint32_t pos = 0;
  auto textField = [&](int list) {
    // pos + 4 <= length is checked first, so length - pos - 4 below cannot wrap.
    if (pos + 4 > length) return false;
    std::uint32_t size = readU32(fields + pos);
    if (size > length - pos - 4) return false;
    std::string text = documentText(fields + pos + 4, size);
    // An empty entry would be skipped on reading and shift the lists.
    (*entries)[list] = text.empty() ? std::string(kNoField) : text;
    pos += 4 + size;
    return true;
  };
  // A truncated or unknown field ends the walk. Entries already converted stay, and the rest
  // remain "~".
  while (pos < length) {
    std::uint8_t tag = fields[pos++];
    bool ok = true;
    switch (tag) {
      case qvconfig::kTagStatus:
        if (pos + 1 > length) return;
        (*entries)[kStatus] = fields[pos++] == 1 ? "YES" : "NO";
        break;
      case qvconfig::kTagName:
        ok = textField(kName);
        break;
      case qvconfig::kTagFrom:
        ok = textField(kFrom);
        break;
      case qvconfig::kTagSendTo:
        ok = textField(kSendTo);
        break;
      case qvconfig::kTagSubject:
        ok = textField(kSubject);
        break;
      case qvconfig::kTagBody:
        ok = textField(kBody);
        break;
      case qvconfig::kTagRecipientTypes:
        if (pos + 1 > length) return;
        (*entries)[kRecipients] = codeText(kRecipientCodes, fields[pos++]);
        break;
      case qvconfig::kTagImportance:
      case qvconfig::kTagMoodStamp: {
        if (pos + 4 > length) return;
        std::uint32_t value = readU32(fields + pos);
        pos += 4;
        if (tag == qvconfig::kTagImportance) {
          (*entries)[kImportance] = codeText(kImportanceCodes, value);
        } else {
          (*entries)[kMood] = codeText(kMoodCodes, value);
        }
        break;
      }
      case qvconfig::kTagAction: {
        if (pos + 8 > length) return;
        std::uint32_t flags = readU32(fields + pos);
        // This skips the flags and the zero word written after them.
        pos += 8;
        for (const auto& action : kActionCodes) {
          if (action.flags == flags) (*entries)[kAction] = action.code;
        }
        break;
      }
      default:
        return;  // unknown field: its size is unknown, so nothing after it can be read
    }
    if (!ok) return;
  }
}

bool setText(notes::NOTEHANDLE note, const char* item, const std::string& native) {
  std::string lmbcs;
  TranslateNativeToLMBCS(native.c_str(), static_cast<int>(native.size()), &lmbcs);
  return notes::NSFItemSetText(note, item, lmbcs.data(), static_cast<notes::WORD>(lmbcs.size())) ==
         notes::NOERROR;
}

bool writeList(notes::NOTEHANDLE note, const char* item, const std::vector<std::string>& entries) {
  // Deleting first rebuilds the list rather than appending to the old one. Its status is not
  // checked, so an absent item does not matter.
  notes::NSFItemDelete(note, item, static_cast<notes::WORD>(std::strlen(item)));
  // With no rules, an empty text list is still created, so the item exists.
  if (entries.empty()) return notes::NSFItemCreateTextList(note, item, "", 0) == notes::NOERROR;
  bool first = true;
  for (const auto& lmbcs : entries) {
    auto length = static_cast<notes::WORD>(lmbcs.size());
    // The first entry creates the item and each later one appends to it.
    notes::STATUS status = first
                               ? notes::NSFItemCreateTextList(note, item, lmbcs.data(), length)
                               : notes::NSFItemAppendTextList(note, item, lmbcs.data(), length, notes::TRUE);
    if (status != notes::NOERROR) return false;
    first = false;
  }
  return true;
}

}  // namespace

bool AccountFilterCodec::loadFilters(const void* summary, std::uint8_t* blob, std::uint32_t capacity,
                                     std::uint32_t* length) {
  *length = 0;
  // Without the flag item, the call returns false with *length 0 and writes nothing.
  if (!notes::NSFLocateSummaryValue(summary, kForwardByDefaultFlagItem, nullptr, nullptr, nullptr))
    return false;
  List forward;
  // readList's result is ignored here. A first entry of "1" sets default options to 1; anything
  // else sets 0.
  readList(summary, kForwardByDefaultItem, &forward);
  BlobWriter out(blob, capacity);
  // The header takes 14 bytes: version tag and 0x10000, options tag, the flags, and a zero word.
  // The flags land at offset 6, where saveFilters reads them.
  bool ok = out.byte(qvconfig::kTagVersion) && out.u32(0x10000) && out.byte(qvconfig::kTagDefaultOptions) &&
            out.u32(!forward.empty() && isCode(forward[0], "1") ? 1 : 0) && out.u32(0);
  if (!ok) return false;
  *length = out.size();

  std::array<List, kListCount> lists;
  for (int i = 0; i < kListCount; ++i) {
    // A list of the wrong type leaves *length covering only the header.
    if (!readList(summary, kFilterListItems[i], &lists[i])) {
      Log(qvlog::kLogFailure, "LM_5190\tThe filter item %s is not a text list; filters not read.",
          kFilterListItems[i]);
      return false;
    }
  }
  bool complete = true;
  // The status list sets the rule count. Entries past its end in other lists are ignored, and
  // shorter lists give "~".
  for (std::size_t rule = 0; rule < lists[kStatus].size(); ++rule) {
    std::uint32_t start = out.size();
    if (!writeRecord(out, lists, rule)) {
      // Too large: keep the rules that fit whole, so the set stays readable.
      out.truncate(start);
      *length = start;
      Log(qvlog::kLogFailure, "LM_5191\tThe filter set is too large; %zu of %zu rules read.", rule,
          lists[kStatus].size());
      return false;
    }
    // out.data() is the blob's start, so its header precedes the lone record.
    if (!isAcceptedRecord(out.data(), out.data() + start, out.size() - start)) {
      out.truncate(start);
      complete = false;
      Log(qvlog::kLogFailure, "LM_5192\tFilter rule %zu is incomplete and was left out.", rule + 1);
    }
    *length = out.size();
  }
  return complete;
}

int AccountFilterCodec::saveFilters(const UserSettings& settings, notes::NOTEHANDLE accountNote) {
  const std::uint8_t* blob = settings.blob();
  std::uint32_t size = settings.blobLength();
  // The flags sit at offset 6, after the version tag, the version word and the options tag. A blob
  // shorter than the header counts as 0 and stores "0".
  std::uint32_t flags = size >= qvconfig::kFilterHeaderBytes ? readU32(blob + 6) : 0;
  // If either forward item fails, the call returns before any list is touched.
  if (!setText(accountNote, kForwardByDefaultItem, flags != 0 ? "1" : "0") ||
      !setText(accountNote, kForwardByDefaultFlagItem, "1")) {
    return kNotesFailure;
  }
  std::array<std::vector<std::string>, kListCount> lists;
  std::uint32_t pos = qvconfig::kFilterHeaderBytes;
  // Each record needs its tag and 32-bit length, five bytes. The walk stops at the first byte that
  // is not a record tag.
  while (pos + 5 <= size && blob[pos] == qvconfig::kTagRecord) {
    std::uint32_t recordLength = readU32(blob + pos + 1);
    // Written as size - pos - 5 so it cannot overflow. A length running past the blob ends the
    // walk, keeping the records before it.
    if (recordLength > size - pos - 5) break;
    Entries entries;
    convertRecord(blob + pos + 5, recordLength, &entries);
    for (int i = 0; i < kListCount; ++i) lists[i].push_back(std::move(entries[i]));
    // The end tag is skipped without being checked. A 20-byte record at pos 14 puts the next
    // record at 40.
    pos += 5 + recordLength + 1;  // the record, then its end tag
  }
  for (int i = 0; i < kListCount; ++i) {
    // Lists are written in order, so a failure leaves the earlier lists already rewritten.
    if (!writeList(accountNote, kFilterListItems[i], lists[i])) return kNotesFailure;
  }
  return kSettingsOk;
}

AccountFilterCodec& accountFilterCodec() {
  // A function-local static, built on the first call and then shared by every caller.
  static AccountFilterCodec codec;
  return codec;
}

}  // namespace qvnotes
