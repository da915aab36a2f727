// Readable fixtures for the MAPI stand-in: a JSON file that describes a
// whole data folder (users, profiles, mailboxes with folders and messages),
// loaded into a data folder or dumped from one in the same form. Tests and
// the demo seed their Exchange side with it; the qvstore tool wraps it.
//
//   {"kind": "mapi",
//    "users": [{"dn": "/o=Acme/ou=Site/cn=Recipients/cn=jdoe", "name": "Jane Doe",
//               "server": "EXCH1", "organization": "/o=Acme/ou=Site",
//               "proxies": ["SMTP:jane.doe@acme.example"], "mailbox": "jdoe"}],
//    "profiles": [{"name": "Jane", "default": true, "user": "<dn>", "server": "EXCH1"}],
//    "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe",
//                   "folders": [{"path": "Top of Information Store/Calendar",
//                                "props": {...},
//                                "messages": [{"associated": false,
//                                              "created": "2006-07-01T12:00:00Z",
//                                              "sentRepresenting": "<dn>",
//                                              "props": {"PR_SUBJECT_W": "Review", ...},
//                                              "recipients": [{"user": "<dn>", "props": {...}}],
//                                              "attachments": [{"props": {...},
//                                                               "message": {...}}]}]}]}]}
//
// Property names: the PR_ names of mapi/codes.h, the PidLid names of the
// appointment properties ("PidLidAppointmentStartWhole"), a tag in hex
// ("0x6201_0102" or "0x62010102"), or a named property written as
// "<set>:<id or name>:<type>" ("PS_PUBLIC_STRINGS:PR_KVN_SELECT_TIME:PT_SYSTIME",
// "PSETID_Appointment:0x8216:PT_BINARY"). Values: numbers, true/false,
// times as UTC "YYYY-MM-DDTHH:MM:SSZ", bytes as hex text (or a list of hex
// texts that are joined, so a long blob can be laid out in its parts),
// texts as UTF-8, lists for the multi-valued types.
// In place of the date a time may name a day relative to the day the
// fixture is loaded (UTC): "today", "monday" (this week's, on or before
// today), either with a day count ("today+3T15:00:00Z", "monday-7T09:00:00Z");
// one load counts every such date from the same day, and a dump writes the
// dates they became. "PidLidAppointmentRecur" may be written field by field
// (an object; see src/recurrence_fixture.h), its dates relative too; a series
// so written that gives no PidLidAppointmentStartWhole or EndWhole gets its
// first occurrence's, when its PidLidTimeZoneStruct has no daylight saving.
// "sentRepresenting" and a recipient's "user" fill the sender's and the
// recipient's address properties from the directory entry; "props" add to
// or replace them. Mailboxes are made with the standard folders; a folder path names folders
// below the root and makes those that are missing.
#pragma once

#include <filesystem>
#include <string>

namespace mapi::fixture {

// Creates the fixture's content in the data folder. Mailboxes named in the
// fixture must not exist yet. False with a message on error; running out of
// memory is no fault of the fixture: std::bad_alloc goes on to the caller.
bool loadFixture(const std::string& jsonText, const std::filesystem::path& dataFolder, std::string* error);
// The data folder as fixture JSON.
bool dumpDataFolder(const std::filesystem::path& dataFolder, std::string* jsonText, std::string* error);

}  // namespace mapi::fixture
