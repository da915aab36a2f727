/*
 * Builds a fresh MAPI environment for each test. SetUp creates a temp folder, points the registry
 * and MAPI data variables into it and writes an empty HKCU hive. seed loads the directory, profile
 * and mailbox JSON; logon relies on the "Jane" profile it defines, so seed must come first. rowsOf
 * needs the store that logon opens. TearDown releases the calendar, root folder, store and session
 * in reverse order before uninitialising MAPI and deleting the folder. utc turns timestamps into
 * epoch seconds for expected values.
 */
#include "reader_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "mapi/fixture.h"
#include "qvexch/mapi_routines.h"

namespace qvexch::test {

using namespace mapi;

void ReaderFixture::SetUp() {
  _folder = std::make_unique<win::testing::TempFolder>("qv-exch-reader");
  _root = _folder->path();
  std::filesystem::create_directories(_root / "registry");
  // The last argument 1 overwrites any value left by an earlier test.
  setenv("QV_REGISTRY_DIR", (_root / "registry").c_str(), 1);
  setenv("QV_MAPI_DATA", (_root / "mapi").c_str(), 1);
  writeRegistry("HKCU", "");
}

void ReaderFixture::TearDown() {
  // Folders and store are released before Logoff, and MAPIUninitialize comes only after the
  // session is gone.
  _calendar.reset();
  _rootFolder.reset();
  _store.reset();
  if (_session) _session->Logoff(0, 0, 0);
  _session.reset();
  // _initialised is set only once MAPIInitialize has returned S_OK, so a test that failed earlier
  // does not uninitialise.
  if (_initialised) MAPIUninitialize();
  _folder.reset();
}

void ReaderFixture::writeRegistry(const std::string& hive, const std::string& text) {
  // ASSERT_ macros return from this void function on failure, failing the test.
  std::FILE* reg = std::fopen((_root / "registry" / (hive + ".reg")).c_str(), "w");
  ASSERT_NE(reg, nullptr);
  // The text follows the version header and a blank line; with empty text the hive holds only the
  // header.
  const std::string all = "Windows Registry Editor Version 5.00\n\n" + text;
  ASSERT_GE(std::fputs(all.c_str(), reg), 0);
  ASSERT_EQ(std::fclose(reg), 0);
}

// janeSmtp becomes Jane's upper-case "SMTP:" proxy, the primary address, beside the fixed
// lower-case secondary one. extraFolders follows the Calendar folder, with a comma only when it is
// non-empty.
void ReaderFixture::seed(const std::string& calendarMessages, const std::string& extraFolders,
                         const std::string& janeSmtp) {
  std::ostringstream json;
  json << R"({"kind": "mapi", "users": [)"
       << R"({"dn": ")" << kJaneDn
       << R"(", "name": "Jane Doe", "server": "EXCH1", "organization": "/o=Acme/ou=Site",
              "mailbox": "jdoe", "proxies": ["smtp:jd@acme.example", "SMTP:)"
       << janeSmtp << R"("]},)"
       << R"({"dn": ")" << kAnnDn
       << R"(", "name": "Ann Lee", "server": "EXCH1", "organization": "/o=Acme/ou=Site",
              "proxies": ["SMTP:ann.lee@acme.example"]},)"
       << R"({"dn": ")" << kBobDn
       << R"(", "name": "Bob Brown", "server": "EXCH2", "organization": "/o=Acme/ou=Site",
              "proxies": ["SMTP:bob.brown@acme.example"]}],)"
       << R"("profiles": [{"name": "Jane", "default": true, "user": ")" << kJaneDn
       << R"(", "server": "EXCH1"}],)"
       << R"("mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe", "folders": [)"
       << R"({"path": "Top of Information Store/Calendar", "messages": [)" << calendarMessages << "]}"
       << (extraFolders.empty() ? "" : ", " + extraFolders) << "]}]}";
  std::string error;
  // Loads into the same "mapi" directory that QV_MAPI_DATA names.
  ASSERT_TRUE(fixture::loadFixture(json.str(), _root / "mapi", &error)) << error;
}

void ReaderFixture::logon() {
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  _initialised = true;
  ASSERT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                        _session.out()),
            S_OK);
  ASSERT_EQ(openDefaultStore(_session.get(), _store.out()), 0);
  ASSERT_EQ(_store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, _rootFolder.unknown()),
            S_OK);
  // The calendar is found through the root folder's appointment entry id and opened for
  // modification.
  MapiBuffer<SPropValue> id;
  ASSERT_EQ(HrGetOneProp(_rootFolder.get(), PR_IPM_APPOINTMENT_ENTRYID, id.out()), S_OK);
  ASSERT_EQ(_rootFolder->OpenEntry(id->Value.bin.cb, id->Value.bin.lpb, &IID_IMAPIFolder, MAPI_MODIFY,
                                   nullptr, _calendar.unknown()),
            S_OK);
}

// Starts at the store's root (null entry id) and follows each '/' segment through the hierarchy
// table, taking the first folder whose display name matches exactly. A missing segment or any
// failed call gives nullopt.
std::optional<std::vector<std::vector<SPropValue>>> ReaderFixture::rowsOf(const std::string& path,
                                                                          const std::vector<ULONG>& columns) {
  MapiRef<IMAPIFolder> folder;
  if (FAILED(_store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, folder.unknown())))
    return std::nullopt;
  std::stringstream parts(path);
  for (std::string name; std::getline(parts, name, '/');) {
    MapiRef<IMAPITable> table;
    MapiRows rows;
    SizedPropTagArray<2> cols;
    cols.aulPropTag[0] = PR_ENTRYID;
    cols.aulPropTag[1] = PR_DISPLAY_NAME_A;
    if (FAILED(folder->GetHierarchyTable(0, table.out())) ||
        FAILED(HrQueryAllRows(table.get(), cols.get(), nullptr, nullptr, 0, rows.out())))
      return std::nullopt;
    MapiRef<IMAPIFolder> child;
    for (ULONG i = 0; i < rows.count(); ++i) {
      // The tag is checked because a row without a display name holds an error value in that
      // column rather than a string.
      if (rows[i].lpProps[1].ulPropTag == PR_DISPLAY_NAME_A && name == rows[i].lpProps[1].Value.lpszA) {
        if (FAILED(folder->OpenEntry(rows[i].lpProps[0].Value.bin.cb, rows[i].lpProps[0].Value.bin.lpb,
                                     &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, child.unknown())))
          return std::nullopt;
        break;
      }
    }
    if (!child) return std::nullopt;
    folder.reset(child.release());
  }
  MapiRef<IMAPITable> table;
  std::vector<ULONG> tags(columns);
  // Lays out an SPropTagArray, count first then the tags: columns {A, B} become {2, A, B}.
  std::vector<ULONG> array(tags.size() + 1);
  array[0] = static_cast<ULONG>(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) array[i + 1] = tags[i];
  if (FAILED(folder->GetContentsTable(0, table.out())) ||
      FAILED(HrQueryAllRows(table.get(), reinterpret_cast<const SPropTagArray*>(array.data()), nullptr,
                            nullptr, 0, _keep.out())))
    return std::nullopt;
  std::vector<std::vector<SPropValue>> out;
  for (ULONG i = 0; i < _keep.count(); ++i)
    out.emplace_back(_keep[i].lpProps, _keep[i].lpProps + _keep[i].cValues);
  return out;
}

// Returns 0 unless all six fields parse. timegm reads the fields as UTC, ignoring the local zone:
// "1970-01-02T00:00:00Z" gives 86400.
std::uint32_t utc(const char* text) {
  std::tm tm{};
  if (std::sscanf(text, "%d-%d-%dT%d:%d:%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    return 0;
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::uint32_t>(timegm(&tm));
}

}  // namespace qvexch::test
