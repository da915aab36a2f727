// The organizer and the attendees of an appointment or of a changed
// occurrence: SMTP addresses, the organizer and the user left out where
// they would appear twice, each attendee's response, and the list capped.
#include <strings.h>

#include "kvn/diag_log.h"
#include "qvexch/address_resolution.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_kvn_calendar.h"
#include "reader_internal.h"

namespace qvexch {

using namespace mapi;

namespace {

// Attendees read from the recipient table are capped at this many. The next qualifying recipient
// becomes a "[Truncated]" entry instead.
constexpr std::size_t kMaxAttendees = 31;
// At most this many attendees are copied from the series when an occurrence inherits them.
// Reaching the count marks the list as cut short.
constexpr std::size_t kMaxCopiedAttendees = 32;
// Bit ORed into the event's bitmask property whenever an attendee list is capped.
constexpr std::uint16_t kListCutShort = 2;
// On a series appointment, this response value means the user is the organizer.
constexpr LONG kUserOrganised = 1;
// Recipients with this display type are skipped rather than listed as attendees.
constexpr LONG kPrivateDistributionList = 5;

// The response index of an Exchange response value: tentative, accepted,
// declined; anything else is none.
std::uint32_t responseIndex(const SPropValue* v) {
  // A missing response property counts as none. Example: a value of 3 gives index 1 and 4 gives 2,
  // while 0, 1 or 5 give 0.
  if (v == nullptr) return 0;
  switch (v->Value.l) {
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    default:
      return 0;
  }
}

// strcasecmp compares byte by byte without regard to case, so addresses that differ only in letter
// case count as one person.
bool sameAddress(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Only ASCII A–Z are folded, and other characters must match exactly. Strings of different length
// never match.
bool equalsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) {
      return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// Uses the email property directly when the address type is SMTP. Otherwise it resolves the entry
// id through the address book, cached per entry id while a walk is open. As a last resort it
// builds "TYPE:email", e.g. type "X400" and email "abc" give "X400:abc". Returns false, with out
// cleared, only when none of these work; on a true result *hr may still hold the resolution
// failure.
bool MAPIKVNCalendar::smtpAddressOf(const SPropValue* addrType, const SPropValue* email,
                                    const SPropValue* entryId, const char* operation, std::string* out,
                                    HRESULT* hr) {
  const bool hasType = addrType != nullptr && addrType->Value.lpszA != nullptr;
  const bool hasEmail = email != nullptr && email->Value.lpszA != nullptr;
  if (hasType && hasEmail && strcasecmp(addrType->Value.lpszA, "SMTP") == 0) {
    *out = email->Value.lpszA;
    return true;
  }
  *hr = MAPI_E_INVALID_PARAMETER;
  if (entryId != nullptr && entryId->Value.bin.lpb != nullptr) {
    const SBinary& id = entryId->Value.bin;
    std::string key;
    // The cache lives only between beginWalk and endWalk, which clears it. Outside a walk, every
    // lookup goes to the address book.
    if (_walks > 0) {
      // The same people come back appointment after appointment.
      key.assign(reinterpret_cast<const char*>(id.lpb), id.cb);
      if (auto found = _smtpOfEntry.find(key); found != _smtpOfEntry.end()) {
        *out = found->second;
        *hr = S_OK;
        return true;
      }
    }
    *hr = KVN_HrGWResolveProxy(_addressBook, id.cb, id.lpb, "SMTP", out);
    if (SUCCEEDED(*hr)) {
      // Only successful resolutions are cached, so an entry id that failed is tried again next
      // time.
      if (_walks > 0) _smtpOfEntry.emplace(std::move(key), *out);
      return true;
    }
  }
  if (hasType && hasEmail) {
    *out = std::string(addrType->Value.lpszA) + ":" + email->Value.lpszA;
    kvn::diagLog(
        3,
        "*** MAPI ***  MAPIMailbox::MAPIRecipstoKVNRecips - KVN_HrGWResolveProxy failed, \n              so "
        "using %s as the Recip address for message sent to %s.",
        out->c_str(), _userName.c_str());
    return true;
  }
  LogMapiFailure(3, operation, "KVN_HrGWResolveProxy", *hr);
  out->clear();
  return false;
}

// Fills organizer with the address addAttendees later excludes from the attendees. It stays empty
// when no sender data exists, and addAttendees then excludes the user instead. For a series, a
// missing response or the user-organised value means the user is the organizer, and no organizer
// property is added because it would repeat the user.
HRESULT MAPIKVNCalendar::addOrganizer(const People& people, KVNEvent& event,
                                      std::optional<std::string>* organizer) {
  const char* op = people.operation;
  organizer->reset();
  // A non-null series marks a changed occurrence. An occurrence never takes the user-organised
  // shortcut and can inherit the series' organizer.
  const bool occurrence = people.series != nullptr;
  if (!occurrence && (people.response == nullptr || people.response->Value.l == kUserOrganised)) {
    *organizer = _userSmtpAddress;  // the user organised the meeting
    return S_OK;
  }
  // All four sender properties must be present; if any is missing, the sender is treated as
  // unknown.
  const bool hasSender = people.sentName != nullptr && people.sentEmail != nullptr &&
                         people.sentEntryId != nullptr && people.sentAddrType != nullptr;
  if (hasSender) {
    std::string address;
    HRESULT hr = S_OK;
    // A resolution failure ends the call with that code and leaves organizer empty.
    if (!smtpAddressOf(people.sentAddrType, people.sentEmail, people.sentEntryId, op, &address, &hr))
      return hr;
    *organizer = address;
    // The organizer is still recorded so the user is dropped from the attendees, but no property
    // repeats the user.
    if (sameAddress(address, _userSmtpAddress)) return S_OK;
    const char16_t* name = people.sentName->Value.lpszW != nullptr ? people.sentName->Value.lpszW : u"";
    event.add(KVNEvent::OrganizerProperty(address.c_str(), name));
    return S_OK;
  }
  // With no sender, an occurrence takes the organizer property already on the series event, while
  // a series gets none.
  if (occurrence) {
    if (const auto* org = people.series->first<KVNEvent::OrganizerProperty>())
      event.add(KVNEvent::OrganizerProperty(org->address.toAnsiGuarded(), org->name.toAnsiGuarded()));
  }
  return S_OK;
}

// ORs the bits into the existing bitmask property, so earlier bits survive, or adds a new property
// holding only these bits. Returns false only when adding fails.
bool MAPIKVNCalendar::addBitmaskBits(KVNEvent& event, std::uint16_t bits, const char* operation) {
  if (auto* mask = event.first<KVNEvent::BitmaskProperty>()) {
    mask->value = static_cast<std::uint16_t>(mask->value | bits);
    return true;
  }
  return event.add(KVNEvent::BitmaskProperty(bits));
}

bool MAPIKVNCalendar::copySeriesAttendees(const People& people, KVNEvent& event) {
  std::size_t copied = 0;
  // Each copy keeps the attendee's type but sets the last field to 0.
  for (const auto* a : people.series->all<KVNEvent::AttendeeProperty>()) {
    if (copied == kMaxCopiedAttendees) break;
    event.add(KVNEvent::AttendeeProperty(a->address.toAnsiGuarded(), a->name.toAnsiGuarded(), a->type, 0));
    ++copied;
  }
  // Reaching the cap sets the cut-short bit. The result is false only when that bit cannot be
  // stored.
  if (copied == kMaxCopiedAttendees) return addBitmaskBits(event, kListCutShort, people.operation);
  return true;
}

// Lists each recipient as an attendee with its SMTP address, display name and response, skipping
// the organizer, or the user when the organizer is unknown. An occurrence whose recipient table
// cannot be opened, or is empty, inherits the series' attendees instead. A failed row query ends
// the list early but the call still returns S_OK.
HRESULT MAPIKVNCalendar::addAttendees(IMessage* message, const People& people,
                                      const std::optional<std::string>& organizer, KVNEvent& event) {
  const char* op = people.operation;
  const char* user = _userName.c_str();
  const bool occurrence = people.series != nullptr;
  MapiRef<IMAPITable> table;
  if (HRESULT hr = message->GetRecipientTable(0, table.out()); FAILED(hr)) {
    if (occurrence) return copySeriesAttendees(people, event) ? S_OK : MAPI_E_CALL_FAILED;
    kvn::diagLog(2, "MAPIKVNCalendar::%s - GetRecipientsTables failed for %s.", op, user);
    return hr;
  }
  if (occurrence) {
    ULONG rows = 0;
    // A failed row count is ignored, and the table is read as usual.
    if (SUCCEEDED(table->GetRowCount(0, &rows)) && rows == 0)
      return copySeriesAttendees(people, event) ? S_OK : MAPI_E_CALL_FAILED;
  }
  SizedPropTagArray<6> columns;
  const ULONG list[6] = {
      PR_ENTRYID,     PR_ADDRTYPE_A, PR_EMAIL_ADDRESS_A, PR_DISPLAY_NAME_W, PR_RECIPIENT_TRACKSTATUS,
      PR_DISPLAY_TYPE};
  // column() below relies on this order: 0 entry id, 1 address type, 2 email, 3 name, 4 track
  // status, 5 display type.
  for (int i = 0; i < 6; ++i) columns.aulPropTag[i] = list[i];
  if (HRESULT hr = table->SetColumns(columns.get(), 0); FAILED(hr)) {
    kvn::diagLog(2, "MAPIKVNCalendar::%s - GetRecipientTable failed for %s.", op, user);
    return hr;
  }
  std::size_t count = 0;
  for (;;) {
    MapiRows rows;
    if (FAILED(table->QueryRows(1, 0, rows.out()))) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - QueryRows failed for %s.", op, user);
      break;
    }
    if (rows.count() == 0) break;
    const SRow& row = rows[0];
    auto column = [&](std::size_t i) -> const SPropValue* {
      // A property the row lacks comes back with a different tag, so a mismatch reads as absent,
      // as does an index past the row's end.
      return i < row.cValues && row.lpProps[i].ulPropTag == list[i] ? &row.lpProps[i] : nullptr;
    };
    const SPropValue* displayType = column(5);
    // Recipients that report no display type are skipped as well.
    if (displayType == nullptr || displayType->Value.l == kPrivateDistributionList) continue;
    std::string address;
    HRESULT hr = S_OK;
    if (!smtpAddressOf(column(1), column(2), column(0), op, &address, &hr)) continue;
    // Without a known organizer, the user's own address is excluded instead.
    if (sameAddress(address, organizer ? *organizer : _userSmtpAddress)) continue;
    const SPropValue* name = column(3);
    // For an occurrence with an invited-name list, only recipients whose display name matches one
    // of those names (ASCII case folded) are kept. A recipient without a name bypasses this
    // filter.
    if (occurrence && !people.invited.empty() && name != nullptr && name->Value.lpszW != nullptr) {
      bool invited = false;
      for (const auto& n : people.invited) invited = invited || equalsNoCase(n, name->Value.lpszW);
      if (!invited) continue;
    }
    // The user's own row, present when someone else organised, takes the appointment's response
    // rather than the recipient's track status.
    const std::uint32_t type =
        responseIndex(sameAddress(address, _userSmtpAddress) ? people.response : column(4));
    if (name == nullptr || name->Value.lpszW == nullptr) {
      kvn::diagLog(2, "MAPIKVNCalendar::%s - Display Name for Attendee not returned for %s.", op, user);
      continue;
    }
    // After 31 attendees, the next qualifying recipient sets the cut-short bit, adds a placeholder
    // entry and ends the loop.
    if (count == kMaxAttendees) {
      addBitmaskBits(event, kListCutShort, op);
      event.add(KVNEvent::AttendeeProperty("[Truncated]", "[Truncated]", 0, 0));
      break;
    }
    event.add(KVNEvent::AttendeeProperty(address.c_str(), name->Value.lpszW, type, 0));
    ++count;
  }
  return S_OK;
}

}  // namespace qvexch
