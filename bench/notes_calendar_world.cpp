/*
 * Builds the JSON that the fixture loader seeds for the calendar benchmark: notes.ini settings, an
 * ID file, one server and five databases. The mail file on that server receives generated
 * appointments, the server directory one Person note per person, and the profiles database an
 * account naming the same mail file. Small helpers make item objects of each type. mailNotes and
 * directory fill the two large note lists, and mailNotes records in `people` every person an
 * invitation names.
 */
#include "bench/notes_calendar_world.h"

#include <cstdio>
#include <vector>

namespace bench {
namespace {

using Json = nlohmann::json;

constexpr const char* kServer = kNotesServer;

// Each helper returns one item object of name, type and value, the shape every note's "items"
// array holds.
Json text(const std::string& name, const std::string& value) {
  return {{"name", name}, {"type", "text"}, {"value", value}};
}
Json textList(const std::string& name, const std::vector<std::string>& values) {
  return {{"name", name}, {"type", "textlist"}, {"value", values}};
}
Json time(const std::string& name, const std::string& value) {
  return {{"name", name}, {"type", "time"}, {"value", value}};
}
Json number(const std::string& name, double value) {
  return {{"name", name}, {"type", "number"}, {"value", value}};
}

// A day of 2030 as "2030-MM-DD" (day 0 is 1 January; 300 days a year used).
std::string dayText(int day) {
  // Month lengths of a non-leap year, as 2030 is.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // After the fold into 0..329, whole months are subtracted: day 40 leaves 9 after January and
  // gives "2030-02-10", and day 330 wraps to "2030-01-01"; day 329 ends in November, so kDays is
  // never read past December.
  day %= 330;
  while (day >= kDays[month]) day -= kDays[month++];
  char buffer[32];
  (void)std::snprintf(buffer, sizeof buffer, "2030-%02d-%02d", month + 1, day + 1);
  return buffer;
}

// personName(5) is "CN=Person 5/O=Acme", the same text directory() stores as that person's
// FullName, so each attendee matches a directory entry.
std::string personName(int i) { return "CN=Person " + std::to_string(i) + "/O=Acme"; }

// Every appointment lasts thirty minutes from `hour` on `day`; its items come in a fixed order,
// with AppointmentType at index 1, which mailNotes overwrites by position.
Json appointment(const std::string& subject, const std::string& day, int hour, const std::string& type) {
  char start[64];
  char end[64];
  (void)std::snprintf(start, sizeof start, "%sT%02d:00:00.00Z", day.c_str(), hour);
  (void)std::snprintf(end, sizeof end, "%sT%02d:30:00.00Z", day.c_str(), hour);
  return {{"items",
           {text("Form", "Appointment"), text("AppointmentType", type), text("Subject", subject),
            time("StartDateTime", start), time("EndDateTime", end), time("CalendarDateTime", start),
            text("$CSVersion", "2"), number("SequenceNum", 1)}}};
}

// The last six characters are `series` in upper-case hex (26 gives ...00001A), so each series
// below 16,777,216 gets its own UNID, shared by the parent's unid and each instance's $REF.
std::string unidOf(int series) {
  char buffer[40];
  (void)std::snprintf(buffer, sizeof buffer, "00000001000000020000000300%06X", series);
  return buffer;
}

// The mail notes; `people` receives every person text an entry names.
Json mailNotes(int entries, int peopleCount, std::set<std::string>* people) {
  Json notes = Json::array();
  // For 10,000 entries this gives 2,000 series, 1,000 all-day and 7,000 single entries; each
  // series adds a parent and three instances, so the mail file holds 16,000 notes.
  const int series = entries / 5;
  const int allDay = entries / 10;
  const int single = entries - series - allDay;
  for (int i = 0; i < single; ++i) {
    // Days cycle through 0..299 and start hours through 8..17.
    Json note = appointment("Single " + std::to_string(i), dayText(i % 300), 8 + i % 10, "0");
    // Every third single entry is an invitation; for 7,000 singles, i = 0, 3, ..., 6,999 gives
    // 2,334 invitations.
    if (i % 3 == 0) {
      // An invitation: its chair and three invitees from the directory.
      std::string chair = personName(i % peopleCount);
      // Attendee indices wrap modulo peopleCount, so every named person exists in the directory; a
      // person named more than once is kept once by the set.
      std::vector<std::string> invited = {personName((i * 7 + 1) % peopleCount),
                                          personName((i * 13 + 2) % peopleCount),
                                          personName((i * 31 + 3) % peopleCount)};
      people->insert(chair);
      people->insert(invited.begin(), invited.end());
      note["items"][1] = text("AppointmentType", "3");
      note["items"].push_back(text("NoticeType", "I"));
      note["items"].push_back(text("Topic", "Meeting " + std::to_string(i)));
      note["items"].push_back(text("Chair", chair));
      note["items"].push_back(textList("RequiredAttendees", invited));
    }
    notes.push_back(note);
  }
  // All-day entries start at hour 0 with type "2"; dayText wraps any i past 329.
  for (int i = 0; i < allDay; ++i)
    notes.push_back(appointment("Day " + std::to_string(i), dayText(i), 0, "2"));
  for (int s = 0; s < series; ++s) {
    // Weekly on the start's weekday for three weeks; the second week moved a day.
    const int first = s % 250;
    Json parent = appointment("Series " + std::to_string(s), dayText(first), 9, "0");
    parent["unid"] = unidOf(s);
    parent["items"].push_back(text("OrgRepeat", "1"));
    parent["items"].push_back(text("RepeatUnit", "W"));
    parent["items"].push_back(text("RepeatInterval", "1"));
    notes.push_back(parent);
    for (int week = 0; week < 3; ++week) {
      // Week 1 is placed a day late (first + 8), while its RepeatInstanceDates keeps the scheduled
      // first + 7 at 09:00, which makes it the moved occurrence.
      const int day = first + 7 * week + (week == 1 ? 1 : 0);
      Json instance = appointment("Series " + std::to_string(s), dayText(day), 9, "0");
      instance["items"].push_back(text("OrgRepeat", "1"));
      instance["items"].push_back({{"name", "$REF"}, {"type", "reflist"}, {"value", {unidOf(s)}}});
      instance["items"].push_back({{"name", "RepeatInstanceDates"},
                                   {"type", "timelist"},
                                   {"value", {dayText(first + 7 * week) + "T09:00:00.00Z"}}});
      notes.push_back(instance);
    }
  }
  return notes;
}

Json directory(int peopleCount) {
  Json people = Json::array();
  for (int i = 0; i < peopleCount; ++i) {
    people.push_back({{"items",
                       {text("Form", "Person"), textList("FullName", {personName(i)}),
                        text("ShortName", "p" + std::to_string(i)),
                        text("InternetAddress", "person" + std::to_string(i) + "@acme.com")}}});
  }
  return people;
}

}  // namespace

// The account's MailServer and MailFile, the Location's, and the mail database's server and path
// all name the same server and mail\jdoe.nsf.
Json notesCalendarDataFolder(int entries, int peopleCount, std::set<std::string>* people) {
  Json account = {text("Form", "Account"),
                  text("Username", "CN=Jane Doe/O=Acme"),
                  text("MailServer", kServer),
                  text("MailFile", "mail\\jdoe.nsf"),
                  text("StateDBName", "QVH\\state\\jdoe.nsf"),
                  text("Deleted", "0"),
                  text("AdminDisabled", "0"),
                  number("ITPolicyID", 8452)};
  return {
      {"notesIni", {{"KeyFilename", "user.id"}, {"TimeZone", "0"}, {"DST", "0"}, {"Location", "Office,1,0"}}},
      {"idFiles", {{{"path", "user.id"}, {"name", "CN=Jane Doe/O=Acme"}}}},
      {"servers", {kServer}},
      {"databases",
       {{{"path", "names.nsf"},
         {"title", "Address Book"},
         {"views", {{{"title", "Locations"}, {"selection", "Form = \"Location\""}, {"columns", {"Name"}}}}},
         {"notes",
          {{{"items",
             {text("Form", "Location"), text("Name", "Office"), text("LocationType", "0"),
              text("MailType", "0"), text("MailServer", kServer), text("MailFile", "mail\\jdoe.nsf")}}}}}},
        {{"server", kServer},
         {"path", "mail\\jdoe.nsf"},
         {"title", "Jane Doe"},
         {"views", {{{"title", "$Alarms"}, {"flags", "F"}}}},
         {"notes", mailNotes(entries, peopleCount, people)}},
        {{"server", kServer},
         {"path", "names.nsf"},
         {"title", "Directory"},
         {"views",
          {{{"title", "People|($Users)"},
            {"selection", "Form = \"Person\""},
            {"columns", {"FullName"}},
            {"viewFlags", "M"}}}},
         {"notes", directory(peopleCount)}},
        {{"server", kServer},
         {"path", "QVH\\QuorvelProfiles.nsf"},
         {"title", "Handheld Profiles"},
         {"notes",
          {{{"items", {text("Form", "ITPolicy"), text("ITPolicyDisplayName", "Policy")}}},
           {{"items", account}},
           {{"profile", {{"name", "kvn_configuration_info_public"}, {"user", ""}}},
            {"items", {text("ServerSettings", "<settings/>")}}}}}},
        {{"server", kServer},
         {"path", "QVH\\state\\jdoe.nsf"},
         {"title", "Sync state"},
         {"views", {{{"title", "vUserInfo"}, {"selection", "Form = \"fUserInfo\""}}}}}}}};
}

}  // namespace bench
