// The Notes calendar world the calendar benchmarks load: a mail file of
// calendar entries (70% single, a third of them invitations with attendees;
// 20% weekly series with a moved occurrence; 10% all-day) and a directory
// of people on the mail server, as the Notes stand-in's fixture JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace bench {

inline constexpr const char* kNotesServer = "CN=Mail1/O=Acme";

// The session's data folder: Jane Doe's Account on Mail1, her mail file of
// `entries` entries and sync database, the directory of `people` people on
// the mail server. `named` receives every person text an entry names.
nlohmann::json notesCalendarDataFolder(int entries, int people, std::set<std::string>* named);

}  // namespace bench
