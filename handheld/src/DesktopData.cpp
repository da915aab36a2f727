/*
 * Parses the desktop's data block into JSON: a leading 0x10, then type, length and value items
 * read by readItem. A 0x03 item goes through decodePolicy and sets the policy. A 0x02 item goes
 * through decodeService, which reads its own nested items; a service's key is also copied into the
 * keys list with the service's name. Other item types are skipped. Failures return nullopt with
 * the reason in error, some of them set by the helpers.
 */
#include "DesktopData.h"

namespace qvhandheld {
namespace {

struct Item {
  std::uint8_t type;
  Bytes value;
};

// Reads one [type][length][value] item; nullopt when it does not fit.
std::optional<Item> readItem(Reader& reader) {
  // The type byte stays consumed if length or value then fails; callers drop the reader on
  // nullopt.
  auto type = reader.byte();
  if (!type) return std::nullopt;
  auto length = reader.number();
  if (!length) return std::nullopt;
  auto value = reader.take(*length);
  if (!value) return std::nullopt;
  return Item{*type, std::move(*value)};
}

std::string withoutNul(const Bytes& value) {
  // Every trailing NUL is dropped before the Windows-1252 decode.
  Bytes bytes = value;
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return fromCp1252(bytes);
}

std::optional<json> decodePolicy(const Bytes& value) {
  // 0x10, time (4 bytes), 0x03, 0x00, then a sized branch { 0x20, policy }.
  Reader reader(value);
  // Also fails when no byte is left, since an empty optional never equals 0x10.
  if (reader.byte() != 0x10) return std::nullopt;
  auto time = reader.take(4);
  if (!time || reader.byte() != 0x03 || reader.byte() != 0x00) return std::nullopt;
  auto size = reader.number();
  // The branch size must count exactly the bytes left, so nothing follows the branch, and must
  // cover at least the 0x20 byte; length is what follows that byte.
  if (!size || *size != reader.left() || *size < 1 || reader.byte() != 0x20) return std::nullopt;
  return json{{"time", Reader::bigEndian(*time)}, {"length", reader.left()}};
}

std::optional<json> decodeKey(const Bytes& value, std::string& error) {
  // key type (1 byte), identifier with its NUL, key bytes.
  Reader reader(value);
  auto type = reader.byte();
  Bytes identifier;
  // The identifier runs to its first NUL; the key bytes after it are only counted, not kept.
  for (;;) {
    auto b = reader.byte();
    if (!b) {
      error = "key identifier without its end";
      return std::nullopt;
    }
    if (*b == 0) break;
    identifier.push_back(*b);
  }
  if (!type || identifier.empty()) {
    error = "key without type or identifier";
    return std::nullopt;
  }
  return json{{"type", *type}, {"identifier", fromCp1252(identifier)}, {"length", reader.left()}};
}

std::optional<json> decodeService(const Bytes& value, std::string& error) {
  if (value.size() < 2 || value.front() != 0x10 || value.back() != 0x00) {
    error = "service record without its start or end byte";
    return std::nullopt;
  }
  // Only the bytes between the framing 0x10 and 0x00 are read as items.
  Reader reader(value.data() + 1, value.size() - 2);
  json record{{"name", ""},       {"book", ""}, {"routing", ""},
              {"serverText", ""}, {"body", ""}, {"key", nullptr}};
  while (reader.left() > 0) {
    auto item = readItem(reader);
    if (!item) {
      error = "service record member runs past its record";
      return std::nullopt;
    }
    switch (item->type) {
      case 0x01:
        record["book"] = withoutNul(item->value);
        break;
      // A first byte of 0 or 1 is read as the encoding marker, any other means the whole value is
      // Windows-1252. A later book item overwrites an earlier one.
      case 0x81: {
        // Marked text unless it was sent in Windows-1252 (no marker byte).
        bool marked = !item->value.empty() && item->value[0] <= 1;
        auto text = decodeText(item->value, marked);
        if (!text) {
          error = "service book name does not decode";
          return std::nullopt;
        }
        record["book"] = *text;
        break;
      }
      case 0x06:
        record["routing"] = fromCp1252(item->value);
        break;
      case 0x08:
        record["name"] = fromCp1252(item->value);
        break;
      case 0x03:
        record["serverText"] = fromCp1252(item->value);
        break;
      case 0x09:
        // Kept as hex, not decoded.
        record["body"] = toHex(item->value);
        break;
      case 0x14: {
        auto key = decodeKey(item->value, error);
        if (!key) return std::nullopt;
        record["key"] = *key;
        break;
      }
      default:
        break;  // routing tables, limits, router lists: kept in the request log only
    }
  }
  // The only required member: no 0x08 item, or an empty one, fails the record.
  if (record["name"].get_ref<const std::string&>().empty()) {
    error = "service record without a service name";
    return std::nullopt;
  }
  return record;
}

}  // namespace

std::optional<DesktopData> decodeDesktopData(const Bytes& data, std::string& error) {
  Reader reader(data);
  if (reader.byte() != 0x10) {
    error = "desktop data does not start with 0x10";
    return std::nullopt;
  }
  DesktopData out{nullptr, json::array(), json::array()};
  while (reader.left() > 0) {
    auto item = readItem(reader);
    if (!item) {
      error = "desktop data item runs past the end";
      return std::nullopt;
    }
    if (item->type == 0x03) {
      auto policy = decodePolicy(item->value);
      if (!policy) {
        error = "malformed IT policy";
        return std::nullopt;
      }
      // A later policy item replaces an earlier one.
      out.itPolicy = *policy;
    } else if (item->type == 0x02) {
      auto service = decodeService(item->value, error);
      if (!service) return std::nullopt;
      // The service keeps its key too; the copy in keys adds the service name.
      if (!(*service)["key"].is_null()) {
        json key = (*service)["key"];
        key["service"] = (*service)["name"];
        out.keys.push_back(key);
      }
      out.services.push_back(*service);
    }
  }
  return out;
}

}  // namespace qvhandheld
