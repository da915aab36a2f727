// Setting the reader up for one load: the user's identity and home server,
// the private profile and its store, the calendar folder, the named
// properties, the sync state and the time-zone tables; the item count of
// the load and the reading of an appointment's body.
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <span>
#include <vector>

#include "kvn/diag_log.h"
#include "qvexch/address_resolution.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_kvn_calendar.h"
#include "qvexch/mapi_utilities.h"
#include "qvexch/reference_id.h"
#include "qvexch/time_zones.h"
#include "qvlog/RegistryKey.h"
#include "reader_internal.h"
#include "win/utf.h"

namespace qvexch {

using namespace mapi;
using reader::ctimeText;
using reader::isText8;
using reader::releaseField;

namespace {

// Registry key holding the SyncAll setting; it is also passed to the debug logger when it starts.
constexpr const char* kSynchronizeKey = "Software\\Korvane\\Quorvel\\Synchronize";
// Operation names printed in the log lines of Initialize and CreateProfile.
constexpr const char* kInit = "Initialize(...)";
constexpr const char* kCreate = "CreateProfile(...)";
// The user's display name is cut to 39 characters.
constexpr std::size_t kSetupUserNameMax = 39;
// Cap for the other copied strings: registry root, server name, email address and distinguished
// name.
constexpr std::size_t kMaxLongText = 255;
// Body copy limit in bytes of UTF-16LE text, so at most 16000 code units.
constexpr ULONG kBodyLimit = 32000;
// Rows fetched per QueryRows call when counting appointments.
constexpr LONG kSetupQueryRows = 1024;
constexpr ULONG kLogonFlags = 0x20032;  // new session, explicit profile, extended, password UI
// The first open asks for these flags. A store that rejects them is opened again without
// MDB_ONLINE.
constexpr ULONG kStoreFlags = MDB_ONLINE | MDB_NO_MAIL | MDB_WRITE;
// Bit set in the new profile's PR_PROFILE_CONNECT_FLAGS before logon.
constexpr ULONG kProfileSeparateConnection = 0x4;

// A null text gives an empty string, and longer text is cut to max bytes; e.g. "abcdef" with max 4
// gives "abcd".
std::string cut(const char* text, std::size_t max) {
  std::string s(text != nullptr ? text : "");
  if (s.size() > max) s.resize(max);
  return s;
}

// The server in a home message database's distinguished name: the text
// after "/cn=Servers/cn=" up to the next "/".
std::string serverOf(const std::string& homeMdb) {
  static constexpr std::string_view kMarker = "/cn=Servers/cn=";
  // The marker is matched case-sensitively. Example: "/o=Org/cn=Servers/cn=MB1/cn=Private MDB"
  // gives "MB1".
  const auto at = homeMdb.find(kMarker);
  if (at == std::string::npos) return {};
  const auto start = at + kMarker.size();
  const auto end = homeMdb.find('/', start);
  // A server part with no "/" after it yields empty, which makes initialization fail.
  if (end == std::string::npos) return {};
  return cut(homeMdb.substr(start, end - start).c_str(), kMaxLongText);
}

// The result points at set rather than copying it, so set must outlive every use. The callers here
// pass entries of static tables.
MAPINAMEID nameId(const GUID& set, LONG id) {
  MAPINAMEID n;
  n.lpguid = &set;
  n.ulKind = MNID_ID;
  n.Kind.lID = id;
  return n;
}

}  // namespace

// Any std::exception thrown during setup is logged and reported as false. Whatever was opened
// before the throw is kept until the next releaseAll.
bool MAPIKVNCalendar::Initialize(IMAPISession* session, const char* registryRoot, std::uint32_t windowStart,
                                 std::uint32_t windowEnd) {
  try {
    return initializeSteps(session, registryRoot, windowStart, windowEnd);
  } catch (const std::exception&) {
    LogExceptionHandled(kInit);
    return false;
  }
}

// Runs the setup in a fixed order, each step needing the one before. The order is identity, then a
// private profile or the given session, the root and calendar folders, named property tags, sync
// state, the user's SMTP address and time zones. Any failure returns false while
// _calendarAvailable is still false.
bool MAPIKVNCalendar::initializeSteps(IMAPISession* session, const char* registryRoot,
                                      std::uint32_t windowStart, std::uint32_t windowEnd) {
  // Releasing first means a repeated call does not leak the previous store, folders or owned
  // session.
  releaseAll();  // a second initialisation starts afresh
  _appointmentsRead = 0;
  _itemsRead = 0;
  {
    qvlog::RegistryKey key(true, kSynchronizeKey);
    // Everything is synchronised when the registry says so or when no window start is given.
    _syncAll = key.readDword("SyncAll", 0) != 0 || windowStart == 0;
  }
  // The logger starts once per object, and the destructor stops it.
  if (!_loggerStarted)
    _loggerStarted = kvn::startDebugLogger("Quorvel", kSynchronizeKey, true, nullptr, nullptr);

  kvn::diagLog(5, "Starting Calendar");
  kvn::diagLog(3, "Initizlization - Bulk load time range, Start time %s", ctimeText(windowStart).c_str());
  kvn::diagLog(3, "Initizlization - Bulk load time range, End time %s", ctimeText(windowEnd).c_str());
  // The text reads "False" when everything is synchronised, meaning no range check applies.
  kvn::diagLog(3, "Initizlization - Check time range for synchronization %s ", _syncAll ? "False" : "True");

  if (session == nullptr) {
    kvn::diagLog(1, "MAPIKVNCalendar::%s - Error pSession is NULL", kInit);
    return false;
  }
  _hasSession = true;

  if (HRESULT hr = session->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &_addressBook); FAILED(hr)) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - OpenAddressBook failed for %s.", kInit, _userName.c_str());
    return false;
  }
  ULONG idSize = 0;
  MapiBuffer<BYTE> identity;
  // The identity entry id is used to open the user's address entry and, later, to resolve the
  // user's SMTP address.
  if (HRESULT hr = session->QueryIdentity(&idSize, identity.out()); FAILED(hr)) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - QueryIdentity failed for %s.", kInit, _userName.c_str());
    return false;
  }
  // Log lines written before the display name is read show this placeholder.
  _userName = "Default";
  _registryRoot = cut(registryRoot, kMaxLongText);

  {
    MapiRef<IMailUser> entry;
    ULONG type = 0;
    if (FAILED(_addressBook->OpenEntry(idSize, identity.get(), nullptr, 0, &type, entry.unknown()))) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Failed to get open address entry for %s.", kInit,
                   _userName.c_str());
      return false;
    }
    SizedPropTagArray<4> tags;
    tags.aulPropTag[0] = PR_EMAIL_ADDRESS_A;
    tags.aulPropTag[1] = PR_DISPLAY_NAME_A;
    tags.aulPropTag[2] = PR_EMS_AB_HOME_MDB;
    tags.aulPropTag[3] = PR_EMS_AB_OBJ_DIST_NAME;
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    // All four values must come back. Each is then checked for its exact tag, since a property the
    // entry lacks returns with an error tag.
    if (FAILED(entry->GetProps(tags.get(), 0, &count, values.out())) || count != 4) {
      LogMapiFailure(2, kInit, "HrGetOneProp", MAPI_E_CALL_FAILED);
      return false;
    }
    const SPropValue* v = values.get();
    if (!isText8(v[0], PR_EMAIL_ADDRESS_A)) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Failed to get email DN for %s.", kInit, _userName.c_str());
      return false;
    }
    if (!isText8(v[1], PR_DISPLAY_NAME_A)) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Failed to get display name for %s.", kInit, _userName.c_str());
      return false;
    }
    if (!isText8(v[2], PR_EMS_AB_HOME_MDB)) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Failed to get home MDB for %s.", kInit, _userName.c_str());
      return false;
    }
    if (!isText8(v[3], PR_EMS_AB_OBJ_DIST_NAME)) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Failed to get object distinguished name for %s.", kInit,
                   _userName.c_str());
      return false;
    }
    // The server name is needed later to configure the private profile.
    const std::string server = serverOf(v[2].Value.lpszA);
    if (server.empty()) {
      kvn::diagLog(3, "MAPIKVNCalendar::%s - Cannot extract server name from Server DN %s.", kInit,
                   v[2].Value.lpszA);
      return false;
    }
    // From here on, the display name identifies the user in log lines and in the profile name.
    _userName = cut(v[1].Value.lpszA, kSetupUserNameMax);
    _homeServerName = server;
    _userEmailAddress = cut(v[0].Value.lpszA, kMaxLongText);
    _userObjectDn = cut(v[3].Value.lpszA, kMaxLongText);
  }

  // On success, CreateProfile has already set _messageStore and an owned _session. On failure, the
  // caller's session is used instead.
  if (CreateProfile(session)) {
    kvn::diagLog(3, "MAPIKVNCalendar::%s - Profile created successfully.\n", kInit);
  } else {
    kvn::diagLog(
        3,
        "MAPIKVNCalendar::%s - Could not create profile, using global session.\nIf working offline bulk "
        "load may fail.",
        kInit);
    // The plug-in's session: used, never logged off or released here.
    _session = session;
    _ownsSession = false;
    releaseField(_messageStore);
    // With a null display name, the store marked as default is opened.
    _messageStore = OpenMessageStore(session, nullptr);
    if (_messageStore == nullptr) {
      LogMapiFailure(2, kInit, "OpenMessageStore", MAPI_E_CALL_FAILED);
      return false;
    }
  }

  ULONG type = 0;
  // An entry id of length zero opens the store's root folder.
  if (HRESULT hr = _messageStore->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, &type,
                                            reinterpret_cast<IUnknown**>(&_rootFolder));
      FAILED(hr)) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - Open Root Folder failed for %s.", kInit, _userName.c_str());
    return false;
  }
  {
    MapiBuffer<SPropValue> calendarId;
    // The calendar's entry id is read from a property of the root folder.
    if (HRESULT hr = HrGetOneProp(_rootFolder, PR_IPM_APPOINTMENT_ENTRYID, calendarId.out()); FAILED(hr)) {
      LogMapiFailure(2, kInit, "HrGetOneProp", hr);
      return false;
    }
    if (FAILED(_rootFolder->OpenEntry(calendarId->Value.bin.cb, calendarId->Value.bin.lpb, &IID_IMAPIFolder,
                                      MAPI_MODIFY, &type, reinterpret_cast<IUnknown**>(&_calendarFolder)))) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - OpenEntry on Calendar Folder failed for %s.", kInit,
                   _userName.c_str());
      return false;
    }
  }
  // OPEN_IF_EXISTS reuses the folder when an earlier run created it.
  if (HRESULT hr = _rootFolder->CreateFolder(FOLDER_GENERIC, "Freebusy Data", nullptr, nullptr,
                                             OPEN_IF_EXISTS, &_freeBusyFolder);
      FAILED(hr)) {
    LogMapiFailure(2, kInit, "CreateFolder", hr);
    return false;
  }

  // Tags are cleared before being defined, so no value from an earlier initialisation survives a
  // failure.
  _tags = Tags{};
  if (!DefinePropTags()) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - DefinePropTags failed for %s.", kInit, _userName.c_str());
    return false;
  }

  {
    // The sync state is created and opened under the same lock that uniqueReferenceId takes to
    // query it.
    std::lock_guard guard(_lock);
    _syncState = std::make_unique<CalendarSyncState>(_userName.c_str(), _messageStore, _calendarFolder);
    HRESULT hr = S_OK;
    std::int32_t revision = 0;
    std::int32_t sequence = 1;
    if (!_syncState->OpenStateDB(false, &hr) ||
        !_syncState->UpdateRoot(&revision, &sequence, windowStart, false, &hr)) {
      LogMapiFailure(2, kInit, "CalendarSyncState::OpenStateDB", hr);
      return false;
    }
  }

  // The user's own address, kept whole (an address is compared with the
  // attendees' and the organizer's in full).
  if (HRESULT hr = KVN_HrGWResolveProxy(_addressBook, idSize, identity.get(), "SMTP", &_userSmtpAddress);
      FAILED(hr)) {
    LogMapiFailure(2, kInit, "KVN_HrGWResolveProxy for SMTP address", hr);
    return false;
  }

  _windowStart = windowStart;
  _windowEnd = windowEnd;
  std::int16_t desktop = -1;
  _zones.build();
  // -1 records that the desktop's time zone could not be matched.
  _zones.setDesktopIndex(FindDesktopTimeZoneIndex(&desktop) ? desktop : -1);
  // Set last, so the calendar counts as usable only when every step above succeeded.
  _calendarAvailable = true;
  return true;
}

// Builds a throwaway Exchange profile aimed at the user's home server, logs on with it in a new
// session and opens its default store. Returns true only once that store is open; every false
// return leaves _messageStore and _session untouched.
bool MAPIKVNCalendar::CreateProfile(IMAPISession* session) {
  // The current time makes the name differ per run. privateProfileName keeps only letters and
  // digits and at most 63 characters.
  const std::string profile =
      privateProfileName(_homeServerName.c_str(), _userName.c_str(), static_cast<long>(std::time(nullptr)));
  MapiRef<IProfAdmin> admin;
  if (HRESULT hr = MAPIAdminProfiles(0, admin.out()); FAILED(hr)) {
    LogMapiFailure(2, kCreate, "MAPIAdminProfiles", hr);
    return false;
  }
  // Access denied on creation is tolerated, and setup goes on with the named profile.
  if (HRESULT hr = admin->CreateProfile(profile.c_str(), "", 0, 0); FAILED(hr) && hr != E_ACCESSDENIED) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - CreateProfile failed for %s using profile %s. (0x%08lx)", kCreate,
                 _userName.c_str(), profile.c_str(),
                 static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
    return false;
  }
  kvn::diagLog(3, "MAPIKVNCalendar::%s - Created profile %s.", kCreate, profile.c_str());

  // The profile lives only for the logon: it goes again on every path.
  struct DeleteProfile {
    // Declared after admin and profile, so it is destroyed before both and can still use them.
    IProfAdmin* admin;
    const std::string& name;
    ~DeleteProfile() { admin->DeleteProfile(name.c_str(), 0); }
  } deleteProfile{admin.get(), profile};

  MapiRef<IMsgServiceAdmin> services;
  if (HRESULT hr = admin->AdminServices(profile.c_str(), "", 0, 0, services.out()); FAILED(hr)) {
    LogMapiFailure(2, kCreate, "AdminServices for profile %s", hr);
    return false;
  }
  // The fresh profile holds only this service, so the service table read next has it as its first
  // row.
  if (HRESULT hr = services->CreateMsgService("MSEMS", "Microsoft Exchange", 0, 0); FAILED(hr)) {
    LogMapiFailure(2, kCreate, "CreateMsgService", hr);
    return false;
  }
  MAPIUID uid;
  {
    MapiRef<IMAPITable> table;
    if (HRESULT hr = services->GetMsgServiceTable(0, table.out()); FAILED(hr)) {
      LogMapiFailure(2, kCreate, "GetMsgServiceTable", hr);
      return false;
    }
    SizedPropTagArray<2> columns;
    columns.aulPropTag[0] = PR_SERVICE_NAME_A;
    columns.aulPropTag[1] = PR_SERVICE_UID;
    MapiRows rows;
    if (HRESULT hr = HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out());
        FAILED(hr)) {
      LogMapiFailure(2, kCreate, "HrQueryAllRows for MsgSvcTable", hr);
      return false;
    }
    // The UID must be exactly MAPIUID-sized before memcpy copies it.
    if (rows.count() == 0 || rows[0].cValues < 2 || !isText8(rows[0].lpProps[0], PR_SERVICE_NAME_A) ||
        rows[0].lpProps[1].ulPropTag != PR_SERVICE_UID || rows[0].lpProps[1].Value.bin.cb != sizeof uid.ab) {
      LogMapiFailure(2, kCreate, "Invalid properties in  MsgSvcTable", MAPI_E_NOT_FOUND);
      return false;
    }
    kvn::diagLog(3, "MAPIKVNCalendar::%s - Service Name %s.", kCreate, rows[0].lpProps[0].Value.lpszA);
    std::memcpy(uid.ab, rows[0].lpProps[1].Value.bin.lpb, sizeof uid.ab);
  }

  kvn::diagLog(3, "MAPIKVNCalendar::%s - ConfigureMsgService using %s %s.", kCreate, _userObjectDn.c_str(),
               _homeServerName.c_str());
  SPropValue config[2];
  config[0].ulPropTag = PR_PROFILE_UNRESOLVED_NAME;
  // The values point into member strings, which ConfigureMsgService reads during the call.
  config[0].Value.lpszA = _userObjectDn.data();
  config[1].ulPropTag = PR_PROFILE_UNRESOLVED_SERVER;
  config[1].Value.lpszA = _homeServerName.data();
  if (HRESULT hr = services->ConfigureMsgService(&uid, 0, 0, 2, config); FAILED(hr)) {
    LogMapiFailure(2, kCreate, "ConfigureMsgService", hr);
    return false;
  }

  {
    MapiRef<IProfSect> section;
    if (HRESULT hr =
            services->OpenProfileSection(&pbGlobalProfileSectionGuid, nullptr, MAPI_MODIFY, section.out());
        FAILED(hr)) {
      LogMapiFailure(2, kCreate, "OpenProfileSection (0x%08lx)", hr);
      return false;
    }
    MapiBuffer<SPropValue> flags;
    HRESULT hr = HrGetOneProp(section.get(), PR_PROFILE_CONNECT_FLAGS, flags.out());
    if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) {
      LogMapiFailure(2, kCreate, "OpenProfileSection (0x%08lx)", hr);
      return false;
    }
    // A new profile has no flags yet: they count as none set.
    const LONG current = SUCCEEDED(hr) ? flags->Value.l : 0;
    // Example: flags of 0x1 become 0x5. Flags that already include 0x4 are left as they are and
    // not written back.
    if ((static_cast<ULONG>(current) & kProfileSeparateConnection) == 0) {
      SPropValue value;
      value.ulPropTag = PR_PROFILE_CONNECT_FLAGS;
      value.Value.l = static_cast<LONG>(static_cast<ULONG>(current) | kProfileSeparateConnection);
      if (HRESULT set = HrSetOneProp(section.get(), &value); FAILED(set)) {
        LogMapiFailure(2, kCreate, "HrSetOneProp[CONNECT_USE_SEPERATE_CONNECTION] (0x%08lx)", set);
        return false;
      }
    }
  }

  MapiRef<IMAPISession> own;
  if (HRESULT hr = MAPILogonEx(0, profile.c_str(), nullptr, kLogonFlags, own.out()); FAILED(hr)) {
    LogMapiFailure(2, kCreate, "MAPILogonEx", hr);
    return false;
  }
  kvn::diagLog(3, "Create Profile::MAPILogonEx successful using profile %s.\n", profile.c_str());
  IMsgStore* store = OpenMessageStore(own.get(), nullptr);
  if (store == nullptr) {
    LogMapiFailure(2, kCreate, "OpenMessageStore", MAPI_E_NOT_FOUND);
    // The failed session is logged off here, and own releases it when it goes out of scope.
    own->Logoff(0, 0, 0);
    return false;
  }
  // The new store replaces any earlier one. The reader now owns the session, so releaseAll logs it
  // off.
  releaseField(_messageStore);
  _messageStore = store;
  _session = own.release();
  _ownsSession = true;
  (void)session;
  return true;
}

// Scans the session's store table and opens the first row that has an entry id and matches. A null
// displayName matches the default store; otherwise the name must equal displayName exactly,
// case-sensitive. Returns nullptr on any failure, including when the first match fails to open;
// the caller owns the returned store.
IMsgStore* MAPIKVNCalendar::OpenMessageStore(IMAPISession* session, const char* displayName) {
  MapiRef<IMAPITable> table;
  if (session == nullptr || FAILED(session->GetMsgStoresTable(0, table.out()))) return nullptr;
  SizedPropTagArray<3> columns;
  columns.aulPropTag[0] = PR_ENTRYID;
  columns.aulPropTag[1] = PR_DISPLAY_NAME_A;
  columns.aulPropTag[2] = PR_DEFAULT_STORE;
  MapiRows rows;
  if (FAILED(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.out()))) return nullptr;
  for (ULONG i = 0; i < rows.count(); ++i) {
    const SRow& row = rows[i];
    if (row.cValues < 3 || row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
    if (displayName == nullptr) {
      if (row.lpProps[2].ulPropTag != PR_DEFAULT_STORE || row.lpProps[2].Value.b == 0) continue;
    } else if (!isText8(row.lpProps[1], PR_DISPLAY_NAME_A) ||
               std::strcmp(row.lpProps[1].Value.lpszA, displayName) != 0) {
      continue;
    }
    const SBinary& id = row.lpProps[0].Value.bin;
    IMsgStore* store = nullptr;
    HRESULT hr = session->OpenMsgStore(0, id.cb, id.lpb, nullptr, kStoreFlags, &store);
    // These two errors get a second try without MDB_ONLINE.
    if (hr == MAPI_E_UNKNOWN_FLAGS || hr == MAPI_E_FAILONEPROVIDER)
      hr = session->OpenMsgStore(0, id.cb, id.lpb, nullptr, MDB_NO_MAIL | MDB_WRITE, &store);
    return SUCCEEDED(hr) ? store : nullptr;
  }
  return nullptr;
}

// Resolves each named property the reader uses into a tag stored in _tags through the member
// pointer of its table entry. Calendar item properties are resolved on the calendar folder and the
// two global object ids on the root folder. The root table is tried only after the calendar table
// succeeds.
bool MAPIKVNCalendar::DefinePropTags() {
  struct Wanted {
    const GUID* set;
    LONG id;
    ULONG type;
    ULONG Tags::*field;
  };
  static const Wanted kCalendar[] = {
      {&PSETID_Appointment, PidLidAppointmentStartWhole, PT_SYSTIME, &Tags::startWhole},
      {&PSETID_Appointment, PidLidAppointmentEndWhole, PT_SYSTIME, &Tags::endWhole},
      {&PSETID_Appointment, PidLidLocation, PT_UNICODE, &Tags::location},
      {&PSETID_Common, PidLidReminderSet, PT_BOOLEAN, &Tags::reminderSet},
      {&PSETID_Common, PidLidReminderDelta, PT_LONG, &Tags::reminderDelta},
      {&PSETID_Appointment, PidLidRecurring, PT_BOOLEAN, &Tags::recurring},
      {&PSETID_Appointment, PidLidExceptionReplaceTime, PT_SYSTIME, &Tags::exceptionReplaceTime},
      {&PSETID_Appointment, PidLidClipStart, PT_SYSTIME, &Tags::clipStart},
      {&PSETID_Appointment, PidLidClipEnd, PT_SYSTIME, &Tags::clipEnd},
      {&PSETID_Appointment, PidLidAppointmentDuration, PT_LONG, &Tags::duration},
      {&PSETID_Appointment, PidLidAppointmentRecur, PT_BINARY, &Tags::recurrence},
      {&PSETID_Common, PidLidReminderSignalTime, PT_SYSTIME, &Tags::reminderSignalTime},
      {&PSETID_Meeting, PidLidCleanGlobalObjectId, PT_BINARY, &Tags::cleanGlobalObjectId},
      {&PSETID_Appointment, PidLidAppointmentSubType, PT_BOOLEAN, &Tags::subType},
      {&PSETID_Appointment, PidLidBusyStatus, PT_LONG, &Tags::busyStatus},
      {&PSETID_Appointment, PidLidRecurrenceType, PT_LONG, &Tags::recurrenceType},
      {&PSETID_Appointment, PidLidTimeZoneStruct, PT_BINARY, &Tags::timeZoneStruct},
      {&PSETID_Appointment, PidLidTimeZoneDescription, PT_STRING8, &Tags::timeZoneDescription},
      {&PSETID_Appointment, PidLidResponseStatus, PT_LONG, &Tags::responseStatus},
      {&PSETID_Appointment, PidLidToAttendeesString, PT_UNICODE, &Tags::toAttendees},
  };
  static const Wanted kRoot[] = {
      {&PSETID_Meeting, PidLidCleanGlobalObjectId, PT_BINARY, &Tags::rootCleanGlobalObjectId},
      {&PSETID_Meeting, PidLidGlobalObjectId, PT_BINARY, &Tags::globalObjectId},
  };
  auto define = [this](IMAPIFolder* folder, std::span<const Wanted> wanted) {
    const std::size_t n = wanted.size();
    // ids is fully sized before its elements' addresses are taken, so the pointers in names stay
    // valid.
    std::vector<MAPINAMEID> ids(n);
    std::vector<MAPINAMEID*> names(n);
    for (std::size_t i = 0; i < n; ++i) {
      ids[i] = nameId(*wanted[i].set, wanted[i].id);
      names[i] = &ids[i];
    }
    MapiBuffer<SPropTagArray> tags;
    // MAPI_CREATE registers names the store does not know yet, so a result count that differs from
    // the request means failure.
    HRESULT hr = folder->GetIDsFromNames(static_cast<ULONG>(n), names.data(), MAPI_CREATE, tags.out());
    if (FAILED(hr) || tags->cValues != n) {
      LogMapiFailure(2, "DefinePropTags", "GetIDsFromNames", FAILED(hr) ? hr : MAPI_E_CALL_FAILED);
      return false;
    }
    // Each returned id is combined with the type listed for it, so later reads ask for the exact
    // typed tag.
    for (std::size_t i = 0; i < n; ++i)
      _tags.*(wanted[i].field) = CHANGE_PROP_TYPE(tags->aulPropTag[i], wanted[i].type);
    return true;
  };
  return define(_calendarFolder, kCalendar) && define(_rootFolder, kRoot);
}

// Counts calendar items plus the exceptions of recurring appointments, taken to be their hidden
// embedded-message attachments. Example: 10 items, one of them recurring with two hidden embedded
// messages and one visible file, give 12. A failure to open the table or an appointment returns 0,
// while an unreadable attachment table only leaves out that appointment's exceptions. The read
// counters are reset too.
std::uint32_t MAPIKVNCalendar::GetAppointmentCount() {
  constexpr const char* kOp = "GetAppointmentCount";
  _appointmentsRead = 0;
  _itemsRead = 0;
  if (_calendarFolder == nullptr) return 0;
  try {
    MapiRef<IMAPITable> table;
    if (HRESULT hr = _calendarFolder->GetContentsTable(0, table.out()); FAILED(hr)) {
      LogMapiFailure(2, kOp, "GetContentsTable", hr);
      return 0;
    }
    ULONG rowCount = 0;
    if (HRESULT hr = table->GetRowCount(0, &rowCount); FAILED(hr)) {
      LogMapiFailure(2, kOp, "GetRowCount", hr);
      return 0;
    }
    kvn::diagLog(3, " Calendar item count %d", static_cast<int>(rowCount));
    // The row count is taken before Restrict narrows the same table, so it covers every item.
    std::uint32_t result = rowCount;

    SizedPropTagArray<3> columns;
    columns.aulPropTag[0] = PR_ENTRYID;
    columns.aulPropTag[1] = PR_HASATTACH;
    columns.aulPropTag[2] = _tags.recurring;
    if (HRESULT hr = table->SetColumns(columns.get(), 0); FAILED(hr)) {
      LogMapiFailure(2, kOp, "SetColumns", hr);
      return 0;
    }
    SPropValue yes[2];
    yes[0].ulPropTag = PR_HASATTACH;
    yes[0].Value.b = 1;
    yes[1].ulPropTag = _tags.recurring;
    yes[1].Value.b = 1;
    SRestriction parts[2];
    parts[0].rt = RES_PROPERTY;
    parts[0].res.resProperty = {RELOP_EQ, PR_HASATTACH, &yes[0]};
    parts[1].rt = RES_PROPERTY;
    parts[1].res.resProperty = {RELOP_EQ, _tags.recurring, &yes[1]};
    SRestriction both;
    both.rt = RES_AND;
    both.res.resAnd = {2, parts};
    // Only appointments that have attachments and are recurring are walked.
    if (HRESULT hr = table->Restrict(&both, 0); FAILED(hr)) {
      LogMapiFailure(2, kOp, "Restrict", hr);
      return 0;
    }
    for (;;) {
      MapiRows rows;
      if (HRESULT hr = table->QueryRows(kSetupQueryRows, 0, rows.out()); FAILED(hr)) {
        LogMapiFailure(2, kOp, "QueryRows", hr);
        return 0;
      }
      if (rows.count() == 0) break;
      for (ULONG i = 0; i < rows.count(); ++i) {
        if (rows[i].lpProps[0].ulPropTag != PR_ENTRYID) continue;
        const SBinary& id = rows[i].lpProps[0].Value.bin;
        MapiRef<IMessage> message;
        ULONG type = 0;
        if (HRESULT hr = _calendarFolder->OpenEntry(id.cb, id.lpb, nullptr, 0, &type, message.unknown());
            FAILED(hr)) {
          LogMapiFailure(2, kOp, "OpenEntry", hr);
          return 0;
        }
        MapiRef<IMAPITable> attachments;
        if (HRESULT hr = message->GetAttachmentTable(0, attachments.out()); FAILED(hr)) {
          LogMapiFailure(2, kOp, "GetAttachmentTable", hr);
          return 0;
        }
        SizedPropTagArray<2> cols;
        cols.aulPropTag[0] = PR_ATTACH_METHOD;
        cols.aulPropTag[1] = PR_ATTACHMENT_HIDDEN;
        MapiRows attached;
        if (HRESULT hr = HrQueryAllRows(attachments.get(), cols.get(), nullptr, nullptr, 0, attached.out());
            FAILED(hr)) {
          LogMapiFailure(2, kOp, "HrQueryAllRows", hr);  // this appointment's exceptions stay uncounted
          continue;
        }
        for (ULONG k = 0; k < attached.count(); ++k) {
          const SRow& a = attached[k];
          if (a.lpProps[0].ulPropTag == PR_ATTACH_METHOD && a.lpProps[0].Value.l == ATTACH_EMBEDDED_MSG &&
              a.lpProps[1].ulPropTag == PR_ATTACHMENT_HIDDEN && a.lpProps[1].Value.b != 0)
            ++result;
        }
      }
    }
    kvn::diagLog(3, "Total Calendar item + exceptions count %d", static_cast<int>(result));
    return result;
  } catch (const std::exception&) {
    LogExceptionHandled(kOp);
    return 0;
  }
}

// Appends the Unicode body to out, up to 32000 bytes, and sets bodySize to the full stream size
// from Stat, which can exceed what was copied. A failed Stat gives 0 but still returns true. A
// message without a body returns true without touching out or bodySize.
bool MAPIKVNCalendar::MAPIBodytoKVNStream(IMessage* message, kvn::Buffer* out, std::uint32_t* bodySize) {
  constexpr const char* kOp = "MAPIBodytoKVNStream";
  MapiRef<IStream> stream;
  HRESULT hr =
      message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, reinterpret_cast<IUnknown**>(stream.out()));
  if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && !stream)) return true;
  if (FAILED(hr)) {
    LogMapiFailure(2, kOp, "OpenProperty", hr);
    return false;
  }
  const int before = out->size();
  if (!CopyStreamToBuffer(stream.get(), *out, kBodyLimit)) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - CopyfromIStream failed for %s.", kOp, _userName.c_str());
    return false;
  }
  // The limit counts bytes of UTF-16LE: a cut between the halves of a
  // surrogate pair would end the text in half a character, so it moves
  // before the pair.
  if (const int after = out->size(); after - before == static_cast<int>(kBodyLimit)) {
    const std::uint8_t* last = out->data() + after - 2;
    // Example: a copy of exactly 32000 bytes whose last unit is 0xD83D drops those two bytes,
    // leaving 31998.
    if (win::utf::isHighSurrogate(static_cast<char16_t>(last[0] | (last[1] << 8)))) out->resize(after - 2);
  }
  STATSTG stat{};
  if (HRESULT s = stream->Stat(&stat, 1); FAILED(s)) {
    LogMapiFailure(3, kOp, "Stat", s);
    *bodySize = 0;
  } else {
    *bodySize = stat.cbSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stat.cbSize);
  }
  return true;
}

// Walks nest, and only the first beginWalk holds the store's reads and saves; later calls only
// count. A failed hold is logged and the walk still begins. The counter grows even without a
// store, so each beginWalk needs a matching endWalk.
void MAPIKVNCalendar::beginWalk() {
  if (_walks++ > 0 || _messageStore == nullptr) return;
  if (HRESULT hr = HrHoldStoreReads(_messageStore); FAILED(hr))
    LogMapiFailure(3, "beginWalk", "HrHoldStoreReads", hr);
  if (HRESULT hr = HrHoldStoreSaves(_messageStore); FAILED(hr))
    LogMapiFailure(3, "beginWalk", "HrHoldStoreSaves", hr);
}

const DesktopZoneAnswer* MAPIKVNCalendar::desktopZone() {
  // Answers only during a walk. The desktop zone is fetched once per walk and reused until endWalk
  // resets it.
  if (_walks == 0) return nullptr;
  if (!_desktopZone) {
    _desktopZone.emplace();
    _desktopZone->status = win::GetTimeZoneInformation(&_desktopZone->information);
  }
  return &*_desktopZone;
}

// Only the call that takes the counter from 1 to 0 clears the address cache and desktop zone and
// releases the holds, saves before reads, the reverse of beginWalk. A call with no open walk does
// nothing.
void MAPIKVNCalendar::endWalk() {
  if (_walks == 0 || --_walks > 0) return;
  _smtpOfEntry.clear();
  _desktopZone.reset();
  if (_messageStore == nullptr) return;
  // A failed write loses sync records: the next load sees those items as new.
  if (HRESULT hr = HrReleaseStoreSaves(_messageStore); FAILED(hr))
    LogMapiFailure(2, "endWalk", "HrReleaseStoreSaves", hr);
  if (HRESULT hr = HrReleaseStoreReads(_messageStore); FAILED(hr))
    LogMapiFailure(3, "endWalk", "HrReleaseStoreReads", hr);
}

// Moves the candidate past 0, past ids this object has issued and past ids the sync state reports
// in use, then records it. Example: with 7 and 8 taken, a candidate of 7 gives 9. A taken
// 0xFFFFFFFF wraps to 0, which is skipped, giving 1 unless 1 is taken.
std::uint32_t MAPIKVNCalendar::uniqueReferenceId(std::uint32_t candidate) {
  // Identical appointments hash alike; the next free non-zero id is theirs.
  std::lock_guard guard(_lock);
  while (candidate == 0 || _issuedIds.count(candidate) != 0 ||
         (_syncState && _syncState->isRefIdInUse(candidate)))
    ++candidate;
  _issuedIds.insert(candidate);
  return candidate;
}

}  // namespace qvexch
