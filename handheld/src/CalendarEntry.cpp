#include "CalendarEntry.h"

#include <algorithm>
#include <iterator>

namespace qvhandheld {
namespace {

constexpr std::uint8_t kLeadIn[] = {0x17, 0x10, 0x01, 0x01, 0x01};

// The person form: address, NUL, name.
json person(const std::string& text) {
  auto nul = text.find('\0');
  if (nul == std::string::npos) return json{{"address", text}, {"name", ""}};
  return json{{"address", text.substr(0, nul)}, {"name", text.substr(nul + 1)}};
}

const char* attendeeStatus(std::uint8_t tag) {
  switch (tag) {
    case 7:
      return "accepted";
    case 8:
      return "declined";
    case 9:
      return "tentative";
    default:
      return "no reply";
  }
}

}  // namespace

std::optional<json> decodeCalendarEntry(const Bytes& record, std::string& error) {
  if (record.size() < sizeof kLeadIn + 1 ||
      !std::equal(std::begin(kLeadIn), std::end(kLeadIn), record.begin()) || record.back() != 0x00) {
    error = "calendar entry without its lead-in or closing byte";
    return std::nullopt;
  }
  Reader reader(record.data() + sizeof kLeadIn, record.size() - sizeof kLeadIn - 1);
  json entry{{"subject", ""},
             {"location", ""},
             {"recurring", false},
             {"allDay", false},
             {"attendees", json::array()},
             {"excludedDates", 0}};
  while (reader.left() > 0) {
    auto tag = reader.byte();
    auto length = reader.number();
    std::optional<Bytes> value;
    if (tag && length) value = reader.take(*length);
    if (!value) {
      error = "calendar entry value runs past the record";
      return std::nullopt;
    }
    bool marked = (*tag & 0x80) != 0;
    std::uint8_t plain = *tag & 0x7F;
    auto asText = [&]() -> std::optional<std::string> {
      auto text = decodeText(*value, marked);
      if (!text) error = "calendar entry text does not decode";
      return text;
    };
    // Texts and persons are the only values that may carry the marker bit.
    if (marked && plain != 0x0D && plain != 0x0E && plain != 0x18 && plain != 0x06 &&
        (plain < 7 || plain > 10)) {
      error = "calendar entry value with an unexpected encoding marker";
      return std::nullopt;
    }
    std::uint32_t number = Reader::bigEndian(*value);
    switch (plain) {
      case 0x02:
        entry["referenceId"] = number;
        break;
      case 0x01:
        entry["recurring"] = !value->empty() && (*value)[0] == '*';
        break;
      case 0x0D: {
        auto t = asText();
        if (!t) return std::nullopt;
        entry["subject"] = *t;
        break;
      }
      case 0x0E: {
        auto t = asText();
        if (!t) return std::nullopt;
        entry["location"] = *t;
        break;
      }
      case 0x18:
        entry["bodyLength"] = value->size();
        break;
      case 0x0B:
        entry["start"] = number;
        break;
      case 0x0C:
        entry["end"] = number;
        break;
      case 0x0F:
        entry["alarm"] = number;
        break;
      case 0x1B:
        entry["allDay"] = number != 0;
        break;
      case 0x1C:
        entry["busy"] = number;
        break;
      case 0x06: {
        auto t = asText();
        if (!t) return std::nullopt;
        entry["organizer"] = person(*t);
        break;
      }
      case 0x07:
      case 0x08:
      case 0x09:
      case 0x0A: {
        auto t = asText();
        if (!t) return std::nullopt;
        json attendee = person(*t);
        attendee["status"] = attendeeStatus(plain);
        entry["attendees"].push_back(attendee);
        break;
      }
      case 0x17:
        entry["excludedDates"] = entry["excludedDates"].get<int>() + 1;
        break;
      case 0x10:
        entry["recurrenceKind"] = number;
        break;
      default:
        break;  // sequence numbers, related dates, the rest of the rule
    }
  }
  if (!entry.contains("referenceId")) {
    error = "calendar entry without a reference id";
    return std::nullopt;
  }
  return entry;
}

}  // namespace qvhandheld
