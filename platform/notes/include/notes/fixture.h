// Readable fixtures for the Notes stand-in: a JSON file that describes a
// whole data folder (notes.ini, ID files, servers, databases with their
// notes and typed items), loaded into a data folder or dumped from one in the
// same form. Tests and the demo seed their mail systems with it; the
// qvstore tool wraps it.
//
//   {"notesIni": {"KeyFilename": "user.id", ...},
//    "idFiles": [{"path": "user.id", "name": "CN=Jane Doe/O=Acme", "password": "..."}],
//    "servers": ["Mail1/Acme"],
//    "databases": [{"server": "Mail1/Acme", "path": "mail\\jdoe.nsf", "title": "Jane",
//                   "format": "current" | "v4",
//                   "views": [{"title": "($Users)", "selection": "...", "columns": [...],
//                              "flags": "F", "viewFlags": "M"}],
//                   "notes": [{"class": "document", "unid": "<32 hex>",
//                              "profile": {"name": "...", "user": "..."},
//                              "folders": ["($Inbox)"],
//                              "items": [{"name": "Form", "type": "text", "value": "Memo"}]}]}]}
//
// Item types: text, textlist, number, numberlist, time, timelist (with
// "ranges": [[lower, upper]]), reflist (UNID texts), richtext (paragraphs
// separated by "\n"), binary ("datatype" and hex "value"). Items are summary
// items unless "summary": false. Times are GMT, "2006-07-01T12:00:00.00Z",
// followed by "/" and the zone byte in hex when it is not 0; a date alone
// ("2006-07-01", "2006-07-01/85") has no time of day, a time alone
// ("T12:00:00.00Z", never with a zone) no date, and "*" is neither. In place of the date a fixture may name
// a day relative to the day it is loaded (UTC): "today", "monday" (this
// week's), each with a day count ("today+3T14:00:00.00Z/85", "monday-7");
// a dump writes the dates they became. Texts are UTF-8 in the file and LMBCS
// in the databases. Passwords in a fixture are stored only as hashes.
// A dump lists views as notes of class "view".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace notes::fixture {

// Creates the data folder's content from the fixture. The folder may exist;
// databases named in the fixture must not. The whole fixture is checked
// before anything is written. False with a message on error: an unknown
// top-level key, or a field of the wrong type or a value the databases
// cannot hold as written, named with its path and the reason
// ("databases[0].notes[2].items[1].name: expected a text, found number",
// "databases[0].notes[3].items[2].value: bad time "2024-02-30": month 2 of
// 2024 has no day 30"). Lists hold at most 65535 entries; class, flag and
// data type numbers are 0 to 65535; ID file iteration counts 1000 to 1000000.
// Two files of the fixture at one path (ID files, databases, notes.ini, a
// server's name file; paths compared without case, as the databases' are)
// are refused naming both. `made`, when given, receives each file and folder
// the load creates inside the data folder, in the order it makes them, and
// keeps them on error: what a refused load is to remove, and nothing else.
// Running out of memory is no fault of the fixture: std::bad_alloc goes on
// to the caller.
bool loadFixture(const std::string& jsonText, const std::string& dataDirectory, std::string* error,
                 std::vector<std::filesystem::path>* made = nullptr);
// The data folder's databases, notes.ini, servers and ID files as fixture
// JSON; an ID file's password shows as its stored record ("passwordHash":
// salt, hash, iterations), which loads back as it was. False when the folder
// does not exist or is not a folder.
bool dumpDataFolder(const std::string& dataDirectory, std::string* jsonText, std::string* error);

}  // namespace notes::fixture
