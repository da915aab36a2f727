// The Exchange calendar reader: one object per calendar bulk load. It logs
// on through a private MAPI profile of its own (so the load leaves the
// user's session alone), opens the calendar folder, and turns each
// appointment into a KVNCalendar: the series (or single) event, then one
// event per changed occurrence, each with its handheld reference id,
// sequence and revision from the calendar sync state.
//
// Log lines go to the diagnostic channel, which Initialize starts and the
// destructor stops.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvn/buffer.h"
#include "kvn/critical_section_lock.h"
#include "mapi/mapi.h"
#include "qvexch/calendar_sync_state.h"
#include "qvexch/kvn_event.h"
#include "qvexch/time_zones.h"

namespace qvexch {

namespace reader {
class PropSet;
}

// One appointment of the calendar folder: its entry id and a serial number
// shown in log lines as "Tag".
struct EntryRecord {
  Bytes entryId;
  std::uint32_t serial = 0;
};

class MAPIKVNCalendar {
 public:
  MAPIKVNCalendar();
  MAPIKVNCalendar(const MAPIKVNCalendar&) = delete;
  MAPIKVNCalendar& operator=(const MAPIKVNCalendar&) = delete;
  ~MAPIKVNCalendar();

  // Sets the reader up for one load over the plug-in's session. Window
  // bounds are seconds since 1970 UTC; a start of 0 means no window.
  bool Initialize(mapi::IMAPISession* session, const char* registryRoot, std::uint32_t windowStart,
                  std::uint32_t windowEnd);
  // Series plus exception occurrences in the calendar folder.
  std::uint32_t GetAppointmentCount();
  // Reads one appointment into *calendar (made as soon as the appointment's
  // properties are read; it then belongs to the caller whatever the
  // result). 0 also for an appointment passed over without an event;
  // negative results are failures.
  mapi::HRESULT GetKVNCalendar(const EntryRecord& entry, std::unique_ptr<KVNCalendar>* calendar,
                               std::uint32_t* refId);

  // A walk over many appointments in one call of the plug-in (the count
  // and entry ids at initialisation, the block list filled): until its end
  // the store's reads and saves are held together and the SMTP addresses
  // found in the address book are kept. Never held from one call to the
  // next, so other programs' changes are seen at the next call.
  void beginWalk();
  void endWalk();

  // The calendar folder once initialised (no reference added), else null.
  [[nodiscard]] mapi::IMAPIFolder* GetCalendarFolder() const {
    return _calendarAvailable ? _calendarFolder : nullptr;
  }

  // The body of the message (at most 32000 bytes) and the size of the whole
  // body in bytes (left alone when there is none).
  bool MAPIBodytoKVNStream(mapi::IMessage* message, kvn::Buffer* out, std::uint32_t* bodySize);
  // UTF-16 text without its line feeds; removed is twice their count.
  static void StripLineFeeds(kvn::Buffer& source, kvn::Buffer& target, std::uint32_t* removed);
  // The private profile's name: "QuorvelProfile" + server + user + time,
  // cut to 63 characters, every character but ASCII letters and digits "a".
  static std::string privateProfileName(const char* server, const char* user, long now);
  // Removes leading and trailing blanks (U+0020 only).
  static void trimBlanks(std::u16string& text);

  void LogMapiFailure(int level, const char* operation, const char* step, mapi::HRESULT hr) const;
  void LogExceptionHandled(const char* operation) const;

  [[nodiscard]] const char* userName() const { return _userName.c_str(); }
  [[nodiscard]] const std::string& userSmtpAddress() const { return _userSmtpAddress; }
  // Whether the reader works in a session of its own private profile.
  [[nodiscard]] bool ownsSession() const { return _ownsSession; }
  [[nodiscard]] std::int32_t desktopTimezoneIndex() const { return _zones.desktopIndex(); }

 private:
  // What the organizer and attendee steps read of an appointment or of a
  // changed occurrence (null: absent).
  struct People {
    const mapi::SPropValue* sentName = nullptr;
    const mapi::SPropValue* sentEmail = nullptr;
    const mapi::SPropValue* sentEntryId = nullptr;
    const mapi::SPropValue* sentAddrType = nullptr;
    const mapi::SPropValue* response = nullptr;
    // The occurrence variant: its series event and the invited names.
    const KVNEvent* series = nullptr;
    std::vector<std::u16string> invited;
    const char* operation = "";
  };

  // Named-property tags resolved on the calendar folder.
  struct Tags {
    mapi::ULONG startWhole = 0, endWhole = 0, location = 0, reminderSet = 0, reminderDelta = 0, recurring = 0,
                exceptionReplaceTime = 0, clipStart = 0, clipEnd = 0, duration = 0, recurrence = 0,
                reminderSignalTime = 0, cleanGlobalObjectId = 0, subType = 0, busyStatus = 0,
                recurrenceType = 0, timeZoneStruct = 0, timeZoneDescription = 0, responseStatus = 0,
                toAttendees = 0, globalObjectId = 0, rootCleanGlobalObjectId = 0;
  };

  // Releases what an earlier initialisation opened.
  void releaseAll();
  bool initializeSteps(mapi::IMAPISession* session, const char* registryRoot, std::uint32_t windowStart,
                       std::uint32_t windowEnd);
  bool CreateProfile(mapi::IMAPISession* session);
  mapi::IMsgStore* OpenMessageStore(mapi::IMAPISession* session, const char* displayName);
  bool DefinePropTags();
  // The desktop's zone kept for the walk; null outside one (asked each time).
  const DesktopZoneAnswer* desktopZone();
  // A new reference id that no record holds and that is not 0.
  std::uint32_t uniqueReferenceId(std::uint32_t candidate);

  mapi::HRESULT readAppointment(const EntryRecord& entry, std::unique_ptr<KVNCalendar>* calendar,
                                std::uint32_t* refId);
  mapi::HRESULT readExceptions(mapi::IMessage* series, const KVNEvent& seriesEvent, std::uint32_t seriesRefId,
                               const reader::PropSet& seriesProps, KVNCalendar& calendar,
                               std::uint32_t serial);
  bool CreateKVNEventFromException(mapi::IMessage* message, const KVNEvent& series, KVNEvent& occurrence);
  // The SMTP address of a person; false (logged) when there is none.
  bool smtpAddressOf(const mapi::SPropValue* addrType, const mapi::SPropValue* email,
                     const mapi::SPropValue* entryId, const char* operation, std::string* out,
                     mapi::HRESULT* hr);
  // Adds the organizer; *organizer is the address the attendees are
  // compared with (none: compare with the user's own). A failure result
  // fails the appointment (or the occurrence).
  mapi::HRESULT addOrganizer(const People& people, KVNEvent& event, std::optional<std::string>* organizer);
  mapi::HRESULT addAttendees(mapi::IMessage* message, const People& people,
                             const std::optional<std::string>& organizer, KVNEvent& event);
  bool copySeriesAttendees(const People& people, KVNEvent& event);
  bool addBitmaskBits(KVNEvent& event, std::uint16_t bits, const char* operation);

  mapi::IMsgStore* _messageStore = nullptr;
  mapi::IAddrBook* _addressBook = nullptr;
  mapi::IMAPIFolder* _rootFolder = nullptr;
  mapi::IMAPIFolder* _calendarFolder = nullptr;
  mapi::IMAPIFolder* _freeBusyFolder = nullptr;
  std::string _userName = "Default";
  std::string _userSmtpAddress;
  std::string _userEmailAddress;
  std::string _homeServerName;
  std::string _userObjectDn;
  std::string _registryRoot;
  mapi::IMAPISession* _session = nullptr;
  // _session is the reader's own (private-profile) session: it logs it off
  // and releases it. The plug-in's session is never logged off here.
  bool _ownsSession = false;
  std::unique_ptr<CalendarSyncState> _syncState;
  kvn::CriticalSectionLock _lock;
  bool _calendarAvailable = false;
  bool _hasSession = false;
  bool _loggerStarted = false;
  std::uint32_t _windowStart = 0;
  std::uint32_t _windowEnd = 0;
  TimeZoneTables _zones;
  std::uint32_t _appointmentsRead = 0;
  std::uint32_t _itemsRead = 0;
  bool _syncAll = false;
  Tags _tags;
  int _walks = 0;
  // The desktop's zone, asked for once a walk.
  std::optional<DesktopZoneAnswer> _desktopZone;
  // The SMTP address of each address-book entry id found in this walk.
  std::unordered_map<std::string, std::string> _smtpOfEntry;  // entry id bytes -> SMTP address
  // Reference ids handed out in this load, so two identical new items
  // never share one even when a record could not be written.
  std::set<std::uint32_t> _issuedIds;
};

}  // namespace qvexch
