/*
 * Builds a throwaway MAPI data folder and registry folder for each test, seeds a mailbox into it
 * from generated fixture JSON, and reads the results back through a MAPI session of the test's
 * own. SetUp points QV_REGISTRY_DIR and QV_MAPI_DATA at the temporary folder and writes the
 * registry file before any registry key is opened. seed and seedWithAnotherProfile turn
 * fixtureJson's text into the mailbox on disk. The stored* readers each open the info folder, then
 * the configuration message, then one property, and return nullopt at the first step that fails.
 * The free helpers build and decode little-endian blobs, read the clock, and collect values handed
 * to C-style callbacks.
 */
#include "exchange_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "mapi/fixture.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/server_properties.h"
#include "qvlog/RegistryKey.h"
#include "win/clock.h"
#include "win/systime.h"

namespace qvexch::test {

using namespace mapi;

namespace {

constexpr const char* kProfileKey = "Software\\Korvane\\QVConfig\\Servers\\Exchange";

// Returns the whole fixture document as one JSON string. With configProps nullopt there is no
// QuorvelHandheldInfo folder at all. With an empty string the config message carries only its
// message class. Otherwise the text is appended after a comma, so it must be bare JSON members
// such as "\"0x6015001E\": \"S1234\"". A non-empty anotherProfile adds a second, non-default
// profile for the same user and server.
std::string fixtureJson(const std::optional<std::string>& configProps, const std::string& calendarMessages,
                        const std::string& anotherProfile = "") {
  // The calendar folder is always present; calendarMessages goes between the brackets as-is, so an
  // empty string gives an empty message list.
  std::string folders = R"(, "folders": [{"path": "Top of Information Store/Calendar", "messages": [)" +
                        calendarMessages + "]}";
  if (configProps) {
    folders += R"(, {"path": "QuorvelHandheldInfo", "messages": [
        {"props": {"PR_MESSAGE_CLASS_A": "KVN.Quorvel.Handheld.Config")" +
               (configProps->empty() ? std::string() : ", " + *configProps) + "}}]}";
  }
  // Closes the folders array opened in the first literal, whether or not the info folder was
  // added.
  folders += "]";
  return std::string(R"({"kind": "mapi",
  "users": [{"dn": ")") +
         kJaneDn + R"(", "name": "Jane Doe", "server": "EXCH1",
             "organization": "/o=Acme/ou=Site", "mailbox": "jdoe",
             "proxies": ["smtp:jd@acme.example", "SMTP:jane.doe@acme.example"]}],
  "profiles": [{"name": "Jane", "default": true, "user": ")" +
         kJaneDn + R"(", "server": "EXCH1"})" +
         (anotherProfile.empty() ? std::string()
                                 : R"(, {"name": ")" + anotherProfile + R"(", "user": ")" + kJaneDn +
                                       R"(", "server": "EXCH1"})") +
         R"(],
  "mailboxes": [{"name": "jdoe", "displayName": "Mailbox - Jane Doe")" +
         folders + "}]}";
}

}  // namespace

void ExchangeFixture::SetUp() {
  _folder = std::make_unique<win::testing::TempFolder>("qv-exchange");
  _root = _folder->path();
  // The registry directory must exist before the HKCU.reg file is opened for writing below.
  std::filesystem::create_directories(_root / "registry");
  // The environment variables are set with overwrite on, so each test's SetUp replaces the
  // previous test's folders.
  setenv("QV_REGISTRY_DIR", (_root / "registry").c_str(), 1);
  setenv("QV_MAPI_DATA", (_root / "mapi").c_str(), 1);
  std::FILE* reg = std::fopen((_root / "registry" / "HKCU.reg").c_str(), "w");
  ASSERT_NE(reg, nullptr);
  // Logging off, as every test program's registry starts.
  ASSERT_GE(
      std::fputs(
          "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
          "\"LoggingLevel\"=dword:00000000\n",
          reg),
      0);
  ASSERT_EQ(std::fclose(reg), 0);
  // Runs last, once the environment and the registry file are in place, so every test starts with
  // "Jane" remembered.
  setProfileName("Jane");
}

void ExchangeFixture::TearDown() { _folder.reset(); }

void ExchangeFixture::seed(const std::optional<std::string>& configProps,
                           const std::string& calendarMessages) {
  std::string error;
  // Writes into the same mapi directory that QV_MAPI_DATA names; on failure the loader's error
  // text is streamed into the assertion message.
  ASSERT_TRUE(fixture::loadFixture(fixtureJson(configProps, calendarMessages), _root / "mapi", &error))
      << error;
}

void ExchangeFixture::seedWithAnotherProfile(const std::string& name) {
  std::string error;
  // Uses no config folder and no calendar messages, adding only the extra profile.
  ASSERT_TRUE(fixture::loadFixture(fixtureJson(std::nullopt, "", name), _root / "mapi", &error)) << error;
}

void ExchangeFixture::setProfileName(const char* name) {
  qvlog::RegistryKey key(true, kProfileKey);
  key.writeString("ProfileName", name);
}

std::optional<std::string> ExchangeFixture::profileName() {
  qvlog::RegistryKey key(true, kProfileKey);
  bool missing = true;
  // The missing flag tells an absent value apart from one stored as an empty string; only absence
  // gives nullopt.
  std::string value = key.readString("ProfileName", "", &missing);
  if (missing) return std::nullopt;
  return value;
}

// Opens the info folder by looking it up by name, and never creates it. Returns nullptr when
// initialisation, logon, opening the store, opening the root or the table query fails, or when no
// folder has that name. On success the caller owns the returned reference.
IMAPIFolder* ExchangeFixture::openInfoFolder() {
  if (FAILED(MAPIInitialize(nullptr))) return nullptr;
  IMAPIFolder* result = nullptr;
  {
    MapiRef<IMAPISession> session;
    MapiRef<IMsgStore> store;
    MapiRef<IMAPIFolder> root;
    if (SUCCEEDED(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                              session.out())) &&
        openDefaultStore(session.get(), store.out()) == 0 &&
        SUCCEEDED(
            store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown()))) {
      // Look without creating: the hierarchy table of the root.
      MapiRef<IMAPITable> table;
      MapiRows rows;
      SizedPropTagArray<2> columns;
      columns.aulPropTag[0] = PR_ENTRYID;
      columns.aulPropTag[1] = PR_DISPLAY_NAME_A;
      if (SUCCEEDED(root->GetHierarchyTable(0, table.out())) &&
          SUCCEEDED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()))) {
        for (ULONG i = 0; i < rows.count(); ++i) {
          const SRow& row = rows[i];
          // A row without a readable display name carries a different tag in that column, so the
          // tag is checked before lpszA is read.
          if (row.lpProps[1].ulPropTag == PR_DISPLAY_NAME_A &&
              std::string(row.lpProps[1].Value.lpszA) == kInfoFolderName) {
            root->OpenEntry(row.lpProps[0].Value.bin.cb, row.lpProps[0].Value.bin.lpb, &IID_IMAPIFolder,
                            MAPI_BEST_ACCESS, nullptr, reinterpret_cast<win::IUnknown**>(&result));
          }
        }
      }
    }
    // Logs off whenever logon produced a session, even if a later step failed.
    if (session) session->Logoff(0, 0, 0);
  }
  MAPIUninitialize();
  return result;
}

int ExchangeFixture::messagesOfClass(const char* messageClass) {
  MapiRef<IMAPIFolder> folder(openInfoFolder());
  // -1 means the folder could not be opened or its contents table could not be read. A folder
  // holding none of that class gives 0.
  if (!folder) return -1;
  MapiRef<IMAPITable> table;
  MapiRows rows;
  SizedPropTagArray<1> columns;
  columns.aulPropTag[0] = PR_MESSAGE_CLASS_A;
  if (FAILED(folder->GetContentsTable(0, table.out())) ||
      FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()))) {
    return -1;
  }
  int n = 0;
  for (ULONG i = 0; i < rows.count(); ++i) {
    if (rows[i].lpProps[0].ulPropTag == PR_MESSAGE_CLASS_A &&
        std::string(rows[i].lpProps[0].Value.lpszA) == messageClass)
      ++n;
  }
  return n;
}

IMessage* ExchangeFixture::openConfig() {
  MapiRef<IMAPIFolder> folder(openInfoFolder());
  IMessage* message = nullptr;
  // message stays nullptr when the folder is missing or the call does not set it; its return code
  // is not examined.
  if (folder) (void)findOrCreateMessageByClass(folder.get(), kConfigMessageClass, &message);
  return message;
}

std::optional<std::string> ExchangeFixture::storedText(ULONG tag) {
  MapiRef<IMessage> message(openConfig());
  MapiBuffer<SPropValue> v;
  // The tag comparison rejects a value that came back under another tag or type, as an error value
  // would, so lpszA is read only when it is really the requested string.
  if (!message || FAILED(HrGetOneProp(message.get(), tag, v.out())) || v->ulPropTag != tag)
    return std::nullopt;
  return std::string(v->Value.lpszA);
}

std::optional<std::u16string> ExchangeFixture::storedWideText(ULONG tag) {
  // Asks for the same property id with type PT_UNICODE, so a PT_STRING8 tag is read back in its
  // wide form.
  const ULONG wide = CHANGE_PROP_TYPE(tag, PT_UNICODE);
  MapiRef<IMessage> message(openConfig());
  MapiBuffer<SPropValue> v;
  if (!message || FAILED(HrGetOneProp(message.get(), wide, v.out())) || v->ulPropTag != wide)
    return std::nullopt;
  return std::u16string(v->Value.lpszW);
}

std::optional<long> ExchangeFixture::storedLong(ULONG tag) {
  MapiRef<IMessage> message(openConfig());
  MapiBuffer<SPropValue> v;
  if (!message || FAILED(HrGetOneProp(message.get(), tag, v.out())) || v->ulPropTag != tag)
    return std::nullopt;
  return v->Value.l;
}

std::optional<std::vector<std::uint8_t>> ExchangeFixture::storedBytes(ULONG tag) {
  MapiRef<IMessage> message(openConfig());
  MapiBuffer<SPropValue> v;
  if (!message || FAILED(HrGetOneProp(message.get(), tag, v.out())) || v->ulPropTag != tag)
    return std::nullopt;
  // Copies the cb bytes out before the MAPI buffer v is released at return.
  return std::vector<std::uint8_t>(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
}

std::optional<std::uint64_t> ExchangeFixture::storedFileTime(ULONG tag) {
  MapiRef<IMessage> message(openConfig());
  MapiBuffer<SPropValue> v;
  if (!message || FAILED(HrGetOneProp(message.get(), tag, v.out())) || v->ulPropTag != tag)
    return std::nullopt;
  // Joins the two 32-bit halves: high 0x1 and low 0x2 give 0x100000002.
  return (static_cast<std::uint64_t>(v->Value.ft.dwHighDateTime) << 32) | v->Value.ft.dwLowDateTime;
}

// Emits two lowercase digits per byte, high nibble first: {0x0a, 0x1b} gives "0a1b", and an empty
// vector gives "".
std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

void putLe32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  // Appends the low byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Inverse of putLe32. It reads bytes at through at+3 with no bounds check, so the caller must
  // keep at + 4 within b.size().
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t fileTimeNow() {
  win::FILETIME now;
  win::GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

std::int64_t secondsSince2000Now() {
  constexpr std::int64_t kSeconds1970To2000 = 946684800;
  // Subtracting the 1970-to-2000 offset from time64's seconds makes the count start at 2000-01-01.
  return win::time64() - kSeconds1970To2000;
}

// Eleven 32-bit words make the 44-byte header, so section A starts at offset 44 and B at 44 +
// a.size(). Words 8 to 11 hold A's offset, A's size, B's offset and B's size. With a 3-byte A and
// a 2-byte B, B's offset is 47 and the blob is 49 bytes long.
std::vector<std::uint8_t> policyBlob(std::uint32_t word, const std::vector<std::uint8_t>& a,
                                     const std::vector<std::uint8_t>& b) {
  std::vector<std::uint8_t> blob;
  putLe32(blob, 0);
  putLe32(blob, 0);
  putLe32(blob, word);
  putLe32(blob, 0);
  putLe32(blob, 0);
  putLe32(blob, 0);
  putLe32(blob, 0);
  putLe32(blob, 44);
  putLe32(blob, static_cast<std::uint32_t>(a.size()));
  putLe32(blob, static_cast<std::uint32_t>(44 + a.size()));
  putLe32(blob, static_cast<std::uint32_t>(b.size()));
  blob.insert(blob.end(), a.begin(), a.end());
  blob.insert(blob.end(), b.begin(), b.end());
  return blob;
}

// Callback adapter: ctx must point to a std::vector<std::string>. Each call appends one entry, and
// returning 0 lets the caller carry on.
int collectText(void* ctx, const char* text) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(text);
  return 0;
}

int collectBlob(void* ctx, const std::uint8_t* data, int length) {
  // Replaces rather than appends, so only the last call's bytes remain; ctx must point to a
  // std::vector<std::uint8_t>.
  static_cast<std::vector<std::uint8_t>*>(ctx)->assign(data, data + length);
  return 0;
}

void withInfoFolderElsewhere(const std::function<void(mapi::IMAPIFolder* info)>& use) {
  using namespace mapi;
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  {
    MapiRef<IMAPISession> session;
    MapiRef<IMsgStore> store;
    MapiRef<IMAPIFolder> root;
    MapiRef<IMAPIFolder> info;
    ASSERT_EQ(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                          session.out()),
              S_OK);
    ASSERT_EQ(openDefaultStore(session.get(), store.out()), 0);
    ASSERT_EQ(store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown()),
              S_OK);
    // Unlike openInfoFolder, this goes through findOrCreateFolder, so `use` gets the folder even
    // in a mailbox seeded without it.
    ASSERT_EQ(findOrCreateFolder(root.get(), "QuorvelHandheldInfo", info.out()), 0);
    use(info.get());
    session->Logoff(0, 0, 0);
  }
  MAPIUninitialize();
}

}  // namespace qvexch::test
