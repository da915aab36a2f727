#include "ShowState.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace qvhandheld {
namespace {

// Quoted, with control characters escaped so that a text from the desktop
// cannot drive the terminal.
std::string quoted(const json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string utcTime(const json& value) {
  if (!value.is_number_unsigned()) return "-";
  std::time_t t = static_cast<std::time_t>(value.get<std::uint32_t>());
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
  return text;
}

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

std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer) + "\n";
}

}  // namespace

std::string describeState(const json& state) {
  std::string out;
  const json& device = state["device"];
  std::uint32_t pin = device.value("pin", 0u);
  out += line("PIN: %08X (%u)", pin, pin);
  out += "Model: " + quoted(device.value("model", json(""))) + "\n";
  out += line("Connect requests: %d", device.value("connects", 0));

  const json& keys = state["keys"];
  out += line("Keys received: %zu", keys.size());
  for (const auto& key : keys) {
    int type = key.value("type", 0);
    out += line("  %s: type %d (%s), identifier ", key.value("service", std::string("?")).c_str(), type,
                keyTypeName(type));
    out.pop_back();
    out += quoted(key.value("identifier", json(""))) + "\n";
  }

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
    if (service.contains("key") && service["key"].is_object()) out += " with key";
    std::string body = service.value("body", std::string());
    if (!body.empty()) out += " body " + body;
    out += "\n";
  }

  const json& bulk = state["bulkLoad"];
  out +=
      line("Bulk load: %s, %d block(s), %d completed", bulk.value("active", false) ? "in progress" : "idle",
           bulk.value("blocks", 0), bulk.value("completed", 0));
  const json& calendar = state["calendar"];
  out += line("Calendar entries: %zu", calendar.size());
  for (const auto& entry : calendar) {
    out += line("  #%u ", entry.value("referenceId", 0u));
    out.pop_back();
    out += quoted(entry.value("subject", json(""))) + " at " + quoted(entry.value("location", json(""))) +
           ", " + utcTime(entry.value("start", json())) + " to " + utcTime(entry.value("end", json()));
    if (entry.value("allDay", false)) out += ", all day";
    if (entry.value("recurring", false) || entry.contains("recurrenceKind")) out += ", repeating";
    if (entry.contains("organizer"))
      out += ", organizer " + quoted(entry["organizer"].value("address", json("")));
    std::size_t attendees = entry.contains("attendees") ? entry["attendees"].size() : 0;
    if (attendees > 0) out += line(", %zu attendee(s)", attendees), out.pop_back();
    out += "\n";
  }

  const json& requests = state["requests"];
  out += line("Requests: %zu", requests.size());
  for (const auto& request : requests) {
    std::string command = request.contains("command") ? std::to_string(request["command"].get<int>()) : "?";
    out += "  command " + command;
    if (request.contains("length"))
      out += line(", %zu data byte(s)", request["length"].get<std::size_t>()), out.pop_back();
    out += ": " + quoted(request.value("outcome", json(""))) + "\n";
  }
  const json& launches = state["launches"];
  out += line("Program launches: %zu", launches.size());
  for (const auto& launch : launches)
    out += "  " + quoted(launch.value("program", json(""))) + " " + quoted(launch.value("token", json(""))) +
           (launch.value("started", false) ? "" : " (not started)") + "\n";
  return out;
}

}  // namespace qvhandheld
