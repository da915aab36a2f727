/*
 * Derives 32-bit reference ids from note UNIDs with a CRC-32, and converts UNIDs to and from
 * 32-digit hex text. The ids hash each TIMEDATE's words first-then-second, little-endian, while
 * the text writes each TIMEDATE's second word before its first. parseUnidText reverses unidToText
 * word for word and also accepts lower-case digits. attendeeStatusFromNoticeType maps notice
 * letters to status numbers.
 */
#include "qvnotes/reference_ids.h"

#include "kvn/byte_order.h"
#include "kvn/crc.h"

namespace qvnotes {

namespace {

// Words in memory order, each little-endian: the bytes the ids were always
// computed over.
void appendTimeDate(std::uint8_t* out, const notes::TIMEDATE& t) {
  kvn::writeLittleEndian32(out, t.Innards[0]);
  kvn::writeLittleEndian32(out + 4, t.Innards[1]);
}
void appendUnid(std::uint8_t* out, const notes::UNID& u) {
  // 16 bytes: the File TIMEDATE, then the Note TIMEDATE.
  appendTimeDate(out, u.File);
  appendTimeDate(out + 8, u.Note);
}

}  // namespace

std::uint32_t generateReferenceId(const notes::UNID& own, const notes::UNID* parent,
                                  const notes::TIMEDATE* instanceDate) {
  std::uint8_t bytes[16];
  std::uint32_t crc = 0;
  // Both a parent and an instance date are needed for the instance form: the CRC runs over the
  // parent's 16 bytes and continues over the date's 8. With either one missing, the entry's own
  // UNID is hashed.
  if (parent != nullptr && instanceDate != nullptr) {
    appendUnid(bytes, *parent);
    crc = kvn::crc32Update(0, bytes, 16);
    appendTimeDate(bytes, *instanceDate);
    crc = kvn::crc32Update(crc, bytes, 8);
  } else {
    appendUnid(bytes, own);
    crc = kvn::crc32Update(0, bytes, 16);
  }
  // The three top bits are set before shifting two places left, so every id has bit 31 set and its
  // low two bits clear. A CRC of 0 gives 0x80000000.
  return (crc | 0xE0000000u) << 2;
}

std::string unidToText(const notes::UNID& unid) {
  // Eight upper-case hex digits a word, written out by hand: the walk names
  // every note it opens, and a formatted print costs twenty times as much.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::uint32_t words[4] = {unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1],
                                  unid.Note.Innards[0]};
  std::string text(32, '0');
  for (std::size_t w = 0; w < 4; ++w) {
    // Digit d takes bits 28-4d up to 31-4d, the most significant first, so each word fills exactly
    // eight characters.
    for (std::size_t d = 0; d < 8; ++d) text[w * 8 + d] = kDigits[(words[w] >> (28 - 4 * d)) & 0xF];
  }
  return text;
}

bool parseUnidText(std::string_view text, notes::UNID* out) {
  if (text.size() != 32) return false;
  std::uint32_t words[4] = {};
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = text[i];
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return false;
    }
    // Eight digits shifted in four bits at a time fill one word, so characters 0-7 form words[0],
    // 8-15 form words[1], and so on.
    words[i / 8] = (words[i / 8] << 4) | digit;
  }
  // A null out still validates the text.
  if (out != nullptr) {
    out->File.Innards[1] = words[0];
    out->File.Innards[0] = words[1];
    out->Note.Innards[1] = words[2];
    out->Note.Innards[0] = words[3];
  }
  return true;
}

std::uint8_t attendeeStatusFromNoticeType(const std::string& noticeType) {
  if (noticeType == "A") return 7;
  if (noticeType == "D" || noticeType == "R") return 8;
  if (noticeType == "P") return 9;
  return 10;
}

}  // namespace qvnotes
