// Builders of the bytes the desktop sends and a reader of reply books.
#pragma once

#include <map>
#include <string>

#include "Codec.h"
#include "Device.h"
#include "RequestPacket.h"

namespace qvhandheld::fixtures {

inline Bytes packet(std::uint8_t command, const Bytes& data) {
  Bytes out{command};
  appendNumber(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0);
  return out;
}

// One request to the settings module, as the desktop sends it.
inline InvokeOutcome request(Device& device, std::uint8_t command, const Bytes& data) {
  return device.invoke(kSettingsModule, kSettingsFunction, packet(command, data));
}

inline Bytes item(std::uint8_t type, const Bytes& value) {
  Bytes out{type};
  appendNumber(out, static_cast<std::uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A connect request carrying a time stamp and, when given, a password.
inline Bytes connectWithPassword(const std::u16string& password) {
  Bytes inner{0x10, 0x04, 0x12, 0x34, 0x56, 0x78};
  Bytes utf16;
  for (char16_t c : password) {
    utf16.push_back(static_cast<std::uint8_t>(c & 0xFF));
    utf16.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (!password.empty()) inner = join({inner, item(0x20, utf16)});
  return item(0x10, inner);
}

// Desktop data with one CMIME record carrying an AES key whose bytes are all 0xAB.
inline Bytes desktopDataWithKey() {
  Bytes key{0x02};
  key = join({key, text("KEY-7"), Bytes{0x00}, Bytes(32, 0xAB)});
  Bytes record = join({Bytes{0x10}, item(0x01, join({text("Quorvel"), Bytes{0}})), item(0x06, text("S1234")),
                       item(0x08, text("CMIME")), item(0x14, key), item(0x0a, {0, 0, 0, 2}),
                       item(0x09, {0x10, 0x00}), Bytes{0x00}});
  Bytes policy{0x10, 0, 0, 0, 9, 0x03, 0x00, 0x03, 0x20, 0xCA, 0xFE};
  return join({Bytes{0x10}, item(0x03, policy), item(0x02, record)});
}

inline Bytes beginBulkLoad(const std::string& uid) {
  Bytes inner = item(0x10, join({text(uid), Bytes{0}}));
  return join({Bytes{0x10}, item(0x01, inner)});
}

inline Bytes calendarBlock(std::uint8_t state, const Bytes& entry) {
  return join({Bytes{0x10, 0x01, 0x04, 0x10, 0x01, state, 0x00}, entry});
}

// One entry: a reference, a UTF-8 subject, a location, times, an organizer
// and one accepted attendee. By default reference 77, subject "Réunion".
inline Bytes calendarEntry(std::uint32_t reference = 77, const std::string& subject = "R\xC3\xA9union") {
  const Bytes id{static_cast<std::uint8_t>(reference >> 24), static_cast<std::uint8_t>(reference >> 16),
                 static_cast<std::uint8_t>(reference >> 8), static_cast<std::uint8_t>(reference)};
  return join({Bytes{0x17, 0x10, 0x01, 0x01, 0x01}, item(0x02, id), item(0x01, {'a'}),
               item(0x8D, join({Bytes{0x00}, text(subject)})), item(0x0E, text("Room 4")),
               item(0x0B, {0x65, 0xE1, 0x2B, 0x00}), item(0x0C, {0x65, 0xE1, 0x39, 0x10}),
               item(0x06, join({text("ann@example.com"), Bytes{0}, text("Ann")})),
               item(0x07, join({text("bob@example.com"), Bytes{0}, text("Bob")})), Bytes{0x00}});
}

// Fields of a reply book by record type and field tag (last one wins).
inline std::map<std::pair<int, int>, Bytes> readBook(const Bytes& book) {
  std::map<std::pair<int, int>, Bytes> fields;
  Reader reader(book);
  if (reader.byte() != 0x10) return fields;
  while (reader.left() > 0) {
    auto type = reader.byte();
    auto length = reader.number();
    auto content = reader.take(*length);
    Reader record(content->data(), content->size() - 1);  // the last byte ends the record
    while (record.left() >= 2) {
      auto tag = record.byte();
      auto size = record.number();
      fields[{*type, *tag}] = *record.take(*size);
    }
  }
  return fields;
}

}  // namespace qvhandheld::fixtures
