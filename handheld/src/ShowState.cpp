/*
 * Turns a handheld state into lines of text for a person: device identity, keys, IT policy,
 * service records, bulk load progress, calendar entries, and the request and launch logs. Every
 * text that may have come from the desktop passes through shown or quoted, so its control
 * characters print as escapes. Missing members fall back to defaults such as 0, "" or "-" instead
 * of being skipped. The printf-style helper ends each piece with a newline, and callers that keep
 * writing on the same line remove it with pop_back.
 */
#include "ShowState.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "CalendarEntry.h"
#include "win/visible_text.h"

namespace qvhandheld {
namespace {

// A text of the state on one line, with its control characters (C1 controls
// and direction overrides included) as escapes, so that a text from the
// desktop cannot drive the terminal.
std::string shown(const std::string& text) { return win::VisibleText(text); }

// Quoted and shown; a quote or backslash in the text is escaped too.
std::string quoted(const json& value) {
  // A value that is not a text shows as "".
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  std::string out;
  for (const char c : text) {
    // Escaping comes before shown, so the added backslashes are plain printable characters and
    // pass through unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return "\"" + shown(out) + "\"";
}

std::string utcTime(const json& value) {
  // Only an unsigned number counts as a time; a missing, negative or non-numeric value shows as
  // "-".
  if (!value.is_number_unsigned()) return "-";
  std::time_t t = static_cast<std::time_t>(value.get<std::uint32_t>());
  std::tm parts{};
  // Always broken down as UTC, whatever the local time zone.
  gmtime_r(&t, &parts);
  char text[32];
  (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

// Any type other than 1 or 2 shows as "unknown"; describeState still prints the raw number beside
// it.
const char* keyTypeName(int type) {
  switch (type) {
    case 1:
      return "triple-DES";
    case 2:
      return "AES";
    default:
      return "unknown";
  }
}

// The attribute lets the compiler check each call's arguments against its format.
std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
  // Output longer than the buffer is cut short by vsnprintf rather than overflowing.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer) + "\n";
}

// A time list: "2024-03-05 14:00 UTC, 2024-03-12 14:00 UTC".
std::string utcTimes(const json& list) {
  std::string out;
  for (const auto& t : list) out += (out.empty() ? "" : ", ") + utcTime(t);
  return out;
}

// Bit 0 is Sunday up to bit 6 for Saturday; for example, mask 0x14 sets bits 2 and 4 and gives
// "Tue Thu". Higher bits are ignored, and a mask with no day bits gives "no day".
std::string weekdayNames(std::uint32_t mask) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string out;
  for (unsigned day = 0; day < 7; ++day)
    if ((mask & (1u << day)) != 0) out += (out.empty() ? "" : " ") + std::string(kDays[day]);
  return out.empty() ? "no day" : out;
}

// Weeks 0 to 4 get ordinals and 5 gives "last"; any larger value gives, for example, "6th".
std::string weekOfMonthName(std::uint32_t week) {
  static const char* const kWeeks[] = {"0th", "1st", "2nd", "3rd", "4th", "last"};
  return week < 6 ? kWeeks[week] : std::to_string(week) + "th";
}

// "weekly every 2, on Tue Thu, until 2024-06-01 00:00 UTC"
std::string describeRule(const json& rule) {
  // A kind that is missing or not a text gives "no kind" instead of failing.
  std::string kind =
      rule.value("kind", json()).is_string() ? shown(rule["kind"].get<std::string>()) : "no kind";
  // An interval that is absent counts as 1.
  std::string out = kind + " every " + std::to_string(rule.value("interval", 1));
  auto number = [&rule](const char* name) { return rule.value(name, 0u); };
  // Having both weekdays and weekOfMonth means a day by position within the month: weekOfMonth 2
  // with weekdays 2 (bit 1) gives "on the 2nd Mon".
  if (rule.contains("weekdays") && rule.contains("weekOfMonth")) {
    out += ", on the " + weekOfMonthName(number("weekOfMonth")) + " " + weekdayNames(number("weekdays"));
  } else if (rule.contains("weekdays")) {
    out += ", on " + weekdayNames(number("weekdays"));
  } else if (rule.contains("dayOfMonth")) {
    out += ", on day " + std::to_string(number("dayOfMonth"));
  }
  // The month is added after any day part, as in "on day 15 of month 3".
  if (rule.contains("month")) out += " of month " + std::to_string(number("month"));
  if (rule.contains("until")) out += ", until " + utcTime(rule["until"]);
  if (rule.contains("count")) out += ", " + std::to_string(number("count")) + " time(s)";
  return out;
}

// One calendar entry over a few lines: what and where, when, who, how it repeats.
std::string describeEntry(const json& entry) {
  std::string out = line("  #%u ", entry.value("referenceId", 0u));
  // Removes the newline that line added, so that the subject follows on the same line.
  out.pop_back();
  out += quoted(entry.value("subject", json(""))) + " at " + quoted(entry.value("location", json(""))) + "\n";

  std::string when =
      "    " + utcTime(entry.value("start", json())) + " to " + utcTime(entry.value("end", json()));
  if (entry.value("allDay", false)) when += ", all day";
  if (entry.contains("alarm"))
    when += ", alarm " + std::to_string(entry["alarm"].get<std::uint32_t>()) + " minute(s) before";
  if (entry.contains("busy")) when += std::string(", ") + freeBusyName(entry["busy"].get<std::uint32_t>());
  out += when + "\n";
  out += line("    sequence %u, revision %u", entry.value("sequence", 0u), entry.value("revision", 0u));
  // Inserted just before the newline of the sequence line, so the time zone stays on that line.
  if (entry.contains("timeZone"))
    out.insert(out.size() - 1, ", time zone " + std::to_string(entry["timeZone"].get<std::uint32_t>()));

  if (entry.contains("body")) {
    out += "    body " + quoted(entry["body"]);
    if (entry.value("bodyTruncated", false)) out += " (cut short)";
    out += "\n";
  }
  if (entry.contains("organizer"))
    out += "    organizer " + quoted(entry["organizer"].value("name", json(""))) + " address " +
           quoted(entry["organizer"].value("address", json(""))) + "\n";
  // An entry without attendees iterates an empty array and prints nothing.
  for (const auto& attendee : entry.value("attendees", json::array()))
    out += "    attendee " + quoted(attendee.value("name", json(""))) + " address " +
           quoted(attendee.value("address", json(""))) + ": " +
           shown(attendee.value("status", std::string("?"))) + "\n";
  if (entry.contains("rule")) out += "    repeats " + describeRule(entry["rule"]) + "\n";
  // Empty date lists print no line at all.
  if (!entry.value("excludedDates", json::array()).empty())
    out += "    excluded " + utcTimes(entry["excludedDates"]) + "\n";
  if (!entry.value("includedDates", json::array()).empty())
    out += "    included " + utcTimes(entry["includedDates"]) + "\n";
  // Either field alone is enough to mark the entry as an exception; each part prints only if
  // present.
  if (entry.contains("parentReferenceId") || entry.contains("relatedDate")) {
    out += "    exception";
    if (entry.contains("parentReferenceId"))
      out += " of #" + std::to_string(entry["parentReferenceId"].get<std::uint32_t>());
    if (entry.contains("relatedDate")) out += ", replacing " + utcTime(entry["relatedDate"]);
    out += "\n";
  }
  return out;
}

}  // namespace

std::string describeState(const json& state) {
  std::string out;
  const json& device = state["device"];
  std::uint32_t pin = device.value("pin", 0u);
  // Printed in hex and decimal: the default PIN 0x2100000A shows as "2100000A (553648138)".
  out += line("PIN: %08X (%u)", pin, pin);
  out += "Model: " + quoted(device.value("model", json(""))) + "\n";
  out += line("Connect requests: %d", device.value("connects", 0));

  const json& keys = state["keys"];
  out += line("Keys received: %zu", keys.size());
  for (const auto& key : keys) {
    int type = key.value("type", 0);
    out += line("  %s: type %d (%s), identifier ", shown(key.value("service", std::string("?"))).c_str(),
                type, keyTypeName(type));
    // Removes line's newline so that the quoted identifier ends the same line.
    out.pop_back();
    out += quoted(key.value("identifier", json(""))) + "\n";
  }

  // Printed only when the state holds an itPolicy object.
  if (state.contains("itPolicy") && state["itPolicy"].is_object())
    out += line("IT policy: %zu bytes, time %u", state["itPolicy"].value("length", std::size_t{0}),
                state["itPolicy"].value("time", 0u));

  const json& services = state["services"];
  out += line("Service records: %zu", services.size());
  for (const auto& service : services) {
    out += "  " + quoted(service.value("name", json(""))) + " book " +
           quoted(service.value("book", json(""))) + " routing " + quoted(service.value("routing", json("")));
    if (!service.value("serverText", std::string()).empty())
      out += " server text " + quoted(service["serverText"]);
    // Only the presence of a key is shown, never its contents.
    if (service.contains("key") && service["key"].is_object()) out += " with key";
    // The body is shown escaped but not quoted, and is left out when empty.
    std::string body = shown(service.value("body", std::string()));
    if (!body.empty()) out += " body " + body;
    out += "\n";
  }

  const json& bulk = state["bulkLoad"];
  out +=
      line("Bulk load: %s, %d block(s), %d completed", bulk.value("active", false) ? "in progress" : "idle",
           bulk.value("blocks", 0), bulk.value("completed", 0));
  const json& calendar = state["calendar"];
  out += line("Calendar entries: %zu", calendar.size());
  for (const auto& entry : calendar) out += describeEntry(entry);

  const json& requests = state["requests"];
  // requestCount can exceed the kept log. With 120 requests and 100 kept, this prints "Requests:
  // 120" and "(the newest 100 kept)". Without a count, the log's size is used.
  std::uint32_t requestCount = state.value("requestCount", static_cast<std::uint32_t>(requests.size()));
  out += line("Requests: %u", requestCount);
  if (requestCount > requests.size()) out += line("  (the newest %zu kept)", requests.size());
  for (const auto& request : requests) {
    std::string command = request.contains("command") ? std::to_string(request["command"].get<int>()) : "?";
    out += "  command " + command;
    if (request.contains("length"))
      out += line(", %zu data byte(s)", request["length"].get<std::size_t>()), out.pop_back();
    out += ": " + quoted(request.value("outcome", json(""))) + "\n";
  }
  const json& launches = state["launches"];
  // Launches are counted and trimmed the same way as requests.
  std::uint32_t launchCount = state.value("launchCount", static_cast<std::uint32_t>(launches.size()));
  out += line("Program launches: %u", launchCount);
  if (launchCount > launches.size()) out += line("  (the newest %zu kept)", launches.size());
  for (const auto& launch : launches)
    out += "  " + quoted(launch.value("program", json(""))) + " " + quoted(launch.value("token", json(""))) +
           (launch.value("started", false) ? "" : " (not started)") + "\n";
  return out;
}

}  // namespace qvhandheld
