// Calendar entries for a seeded Notes data folder: fixture texts of
// appointments and of a directory on the mail server, and the session
// fixture's text with its (empty) mail file replaced by one holding them.
#pragma once

#include <string>
#include <vector>

namespace qvnotes::test {

// The mail file and server of the session fixture's Account document.
inline constexpr const char* kCalendarMailServer = "CN=Mail1/O=Acme";
inline constexpr const char* kCalendarMailFile = "mail\\\\jdoe.nsf";  // as a JSON text

// One item of a fixture note.
inline std::string textItem(const std::string& name, const std::string& value) {
  return R"({"name": ")" + name + R"(", "type": "text", "value": ")" + value + R"("})";
}
inline std::string timeItem(const std::string& name, const std::string& value) {
  return R"({"name": ")" + name + R"(", "type": "time", "value": ")" + value + R"("})";
}
inline std::string textListItem(const std::string& name, const std::vector<std::string>& values) {
  std::string list;
  for (const std::string& v : values) list += (list.empty() ? "\"" : ", \"") + v + "\"";
  return R"({"name": ")" + name + R"(", "type": "textlist", "value": [)" + list + "]}";
}

// An appointment from start to end (GMT fixture times) with more items.
inline std::string appointmentJson(const std::string& subject, const std::string& start,
                                   const std::string& end, const std::string& moreItems = "",
                                   const std::string& type = "0") {
  std::string items = textItem("Form", "Appointment") + "," + textItem("AppointmentType", type) + "," +
                      textItem("Subject", subject) + "," + timeItem("StartDateTime", start) + "," +
                      timeItem("EndDateTime", end) + "," + timeItem("CalendarDateTime", start) + "," +
                      textItem("$CSVersion", "2") +
                      R"(, {"name": "SequenceNum", "type": "number", "value": 1})";
  if (!moreItems.empty()) items += "," + moreItems;
  return R"({"items": [)" + items + "]}";
}

// An invitation to a meeting chaired by `chair` with required attendees
// (its Topic is the subject the handheld shows).
inline std::string meetingJson(const std::string& subject, const std::string& start, const std::string& end,
                               const std::string& chair, const std::vector<std::string>& attendees) {
  return appointmentJson(subject, start, end,
                         textItem("Chair", chair) + "," + textItem("NoticeType", "I") + "," +
                             textItem("Topic", subject) + "," + textListItem("RequiredAttendees", attendees),
                         "3");
}

inline std::string directoryPersonJson(const std::string& fullName, const std::string& shortName,
                                       const std::string& internetAddress) {
  return R"({"items": [)" + textItem("Form", "Person") + "," + textListItem("FullName", {fullName}) + "," +
         textItem("ShortName", shortName) + "," + textItem("InternetAddress", internetAddress) + "]}";
}

// The session fixture's text with the mail file holding `mailNotes` (note
// objects joined by commas) and a directory of `people` on the mail server.
inline std::string withCalendar(std::string sessionJson, const std::string& mailNotes,
                                const std::string& people = "") {
  const std::string emptyMail = std::string(R"({"server": "CN=Mail1/O=Acme", "path": ")") +
                                kCalendarMailFile + R"(", "title": "Jane Doe"})";
  std::string mail = std::string(R"({"server": "CN=Mail1/O=Acme", "path": ")") + kCalendarMailFile +
                     R"(", "title": "Jane Doe", "views": [{"title": "$Alarms", "flags": "F"}], "notes": [)" +
                     mailNotes + R"json(]},
    {"server": "CN=Mail1/O=Acme", "path": "names.nsf", "title": "Directory",
     "views": [{"title": "People|($Users)", "selection": "Form = \"Person\"", "columns": ["FullName"],
                "viewFlags": "M"}],
     "notes": [)json" +
                     people + "]}";
  std::size_t at = sessionJson.find(emptyMail);
  if (at != std::string::npos) sessionJson.replace(at, emptyMail.size(), mail);
  return sessionJson;
}

}  // namespace qvnotes::test
