// The device view of a calendar document.
#include "qvnotes/ota_cal_doc.h"

#include <algorithm>
#include <list>

#include "qvnotes/cal_rpt_pattern.h"
#include "qvnotes/calendar_document.h"
#include "qvnotes/instance_documents.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"
#include "series_access.h"
#include "walk_trace.h"

namespace qvnotes {

namespace {

constexpr std::uint16_t kFirstYear = 1970;
constexpr std::uint16_t kOtaLastYear = 2037;
// The highest Julian day the 22 day bits hold: an end cannot be moved past it.
constexpr std::uint32_t kLastJulianDay = 0x3FFFFF;
constexpr std::int32_t kSecondsPerMinute = 60;

// Types "1" and "2" are the only ones this file treats as all-day. For those, GetStartTime and
// included or child dates move to local midnight, and GetEndTime rounds the end to a later local
// midnight in a different way for each type.
bool otaIsAllDayType(const std::string& type) { return type == "1" || type == "2"; }

// Inclusive range 1970 to 2037 by calendar year. deviceTime reports values outside it as absent,
// seriesDates drops them from normalised lists, and GetRecurrence refuses an end date outside it.
bool inDeviceYears(const TimeDate& value) {
  std::uint16_t year = value.GetYear();
  return year >= kFirstYear && year <= kOtaLastYear;
}

// Seconds since 1970 of a value in the years the handheld takes; 0 counts as
// absent.
std::optional<std::uint32_t> deviceTime(const TimeDate& value) {
  if (!inDeviceYears(value)) return std::nullopt;
  std::uint32_t seconds = value.ToUnixTime();
  if (seconds == 0) return std::nullopt;
  return seconds;
}

// Local midnight of the value's own wall-clock date, back in GMT.
TimeDate localMidnight(const TimeDate& value, std::int32_t daysLater = 0) {
  // SetTicks(0) clears the time of day while the value is local. Days are added before converting
  // back, so the result is midnight of the later local date, not a fixed number of 24-hour steps
  // from the first midnight.
  TimeDate local = value;
  local.ToLocalTime();
  local.SetTicks(0);
  local.AddDays(daysLater);
  local.FromLocalTime();
  return local;
}

// Reads only the leading digits and stops at the first non-digit, so "3x" gives 3 and "" gives 0.
// It also stops once the value passes 100000: "1234567" stops at 123456.
std::int32_t otaDecimalOf(const std::string& text) {
  std::int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > 100000) break;
  }
  return value;
}

// The slot's value, read once.
template <typename T, typename Read>
T remembered(std::optional<T>& slot, Read read) {
  if (!slot) slot = read();
  return *slot;
}

// Division truncates toward zero, so 150 seconds gives 2. A negative difference keeps its
// two's-complement bits: -90 seconds gives -1, read back as 0xFFFFFFFF.
std::uint32_t leadMinutes(std::int64_t seconds) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds / kSecondsPerMinute));
}

}  // namespace

// Returns the code's position in kCodes; for example, kStatusDeclined gives 2. An unknown code
// gives 0, the same index as kStatusNoReply.
std::uint32_t attendeeStatusIndex(std::uint8_t statusCode) {
  static constexpr std::uint8_t kCodes[] = {kStatusNoReply, kStatusAccepted, kStatusDeclined,
                                            kStatusTentative};
  const auto* it = std::find(std::begin(kCodes), std::end(kCodes), statusCode);
  return it == std::end(kCodes) ? 0 : static_cast<std::uint32_t>(it - std::begin(kCodes));
}

OTACalDoc::OTACalDoc(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb)
    : _mailDb(mailDb), _stateDb(stateDb), _doc(std::make_unique<CalendarDocument>(mailDb, stateDb)) {}

// The copy gets its own CalendarDocument on the same databases, which then uses the other's
// document at the same instance. The read cache starts empty, so the copy reads everything again.
OTACalDoc::OTACalDoc(const OTACalDoc& other) : OTACalDoc(other._mailDb, other._stateDb) {
  if (other._doc) UseDocument(*other._doc, other._instance);
}

OTACalDoc::~OTACalDoc() = default;

// The instance, the series flag and the cache are reset before the note is opened, so nothing from
// the previous note survives even if this open fails. The UNID is read only for the trace line.
notes::STATUS OTACalDoc::Open(notes::NOTEID noteId, notes::NOTEID stateNoteId, std::uint16_t instance) {
  if (!_doc) return kNoNote;
  _instance = instance;
  _seriesRead = false;
  _read = {};
  notes::STATUS status = _doc->Open(noteId, stateNoteId);
  if (status == notes::NOERROR) {
    notes::UNID unid{};
    (void)_doc->GetUNID(&unid);
    walkTrace("Open %s, 0x%X", unidToText(unid).c_str(), noteId);
  }
  return status;
}

// Only the UNID is given. OpenWithState is left to find the state note, and the trace takes the
// note id from the opened document.
notes::STATUS OTACalDoc::Open(const notes::UNID& unid, std::uint16_t instance) {
  if (!_doc) return kNoNote;
  _instance = instance;
  _seriesRead = false;
  _read = {};
  notes::STATUS status = _doc->OpenWithState(unid);
  if (status == notes::NOERROR) walkTrace("Open %s, 0x%X", unidToText(unid).c_str(), _doc->noteId());
  return status;
}

// The trace is written only while a note handle is held. _instance and _seriesRead are kept, and
// the next Open or UseDocument resets them.
void OTACalDoc::Close() {
  if (!_doc) return;
  _read = {};
  if (_doc->noteHandle() != 0) {
    notes::UNID unid{};
    (void)_doc->GetUNID(&unid);
    walkTrace("Close %s, 0x%X", unidToText(unid).c_str(), _doc->noteId());
  }
  _doc->Close();
}

// Views another CalendarDocument at one instance index, with the same resets as Open, so no cached
// value from the former note is returned.
void OTACalDoc::UseDocument(CalendarDocument& document, std::uint16_t instance) {
  if (!_doc) return;
  _doc->Use(document);
  _instance = instance;
  _seriesRead = false;
  _read = {};
}

// Gives an empty string when there is no document or the read fails. Most getters compare against
// this cached value, so it is read once per open.
std::string OTACalDoc::appointmentType() {
  return remembered(_read.type, [&]() -> std::string {
    std::string type;
    if (!_doc || !_doc->GetAppointmentType(&type)) type.clear();
    return type;
  });
}

// --- plain forwards ----------------------------------------------------------

std::optional<std::uint32_t> OTACalDoc::GetReferenceID() {
  // The id is read for the current instance, unlike GetParentReferenceID, which takes no index.
  std::uint32_t id = 0;
  if (!_doc || !_doc->GetReferenceID(&id, _instance)) return std::nullopt;
  return id;
}

std::optional<std::uint32_t> OTACalDoc::GetParentReferenceID() {
  std::uint32_t id = 0;
  if (!_doc || !_doc->GetParentReferenceID(&id)) return std::nullopt;
  return id;
}

// A failed read and a stored 0 both give 0; GetQVHSequence does the same.
std::uint32_t OTACalDoc::GetDeviceSequence() {
  std::uint32_t value = 0;
  if (!_doc || !_doc->GetDeviceSequence(&value, _instance)) value = 0;
  return value;
}

std::uint32_t OTACalDoc::GetQVHSequence() {
  std::uint32_t value = 0;
  if (!_doc || !_doc->GetQVHSequence(&value, _instance)) value = 0;
  return value;
}

bool OTACalDoc::ItemIsPresent(const char* item) { return _doc && _doc->ItemIsPresent(item) != 0; }
bool OTACalDoc::GetUNID(notes::UNID* out) { return _doc && _doc->GetUNID(out); }
bool OTACalDoc::GetRef(notes::UNID* out) { return _doc && _doc->GetRef(out); }
notes::NOTEID OTACalDoc::GetNoteID() const { return _doc ? _doc->noteId() : 0; }
bool OTACalDoc::IsCalRecurBase() {
  return remembered(_read.base, [&] { return _doc && _doc->IsCalRecurBase(); });
}
bool OTACalDoc::IsCalRecurInstance() {
  return remembered(_read.instance, [&] { return _doc && _doc->IsCalRecurInstance(); });
}

// Not cached itself, but it rests on the cached appointment type.
bool OTACalDoc::IsAllDay() { return _doc && otaIsAllDayType(appointmentType()); }

// An entry counts as private when $PublicAccess reads false or is missing, since the default
// passed is false. Without a document the answer is false.
bool OTACalDoc::IsPrivate() {
  return remembered(_read.isPrivate,
                    [&] { return _doc && !_doc->GetTextBoolProperty("$PublicAccess", false); });
}

// A stored 0 is reported as absent, the same as a missing item.
std::optional<std::uint32_t> OTACalDoc::GetCalSyncSession() {
  std::uint32_t value = 0;
  if (!_doc || !_doc->GetNumberProperty("CalSyncSession", &value) || value == 0) return std::nullopt;
  return value;
}

// The zone is taken from the current instance's start. An index of kNoZone is reported as absent.
std::optional<std::uint16_t> OTACalDoc::GetStartTimeZone() {
  return remembered(_read.zone, [&]() -> std::optional<std::uint16_t> {
    notes::TIMEDATE start;
    if (!_doc || !_doc->GetStartDateTime(&start, _instance)) return std::nullopt;
    std::uint16_t zone = TimeZoneIndexOf(TimeDate(start));
    if (zone == kNoZone) return std::nullopt;
    return zone;
  });
}

// IsCalRecurBase answers false when there is no document, so _doc is only used when it exists.
std::optional<std::uint8_t> OTACalDoc::GetRecurFirstDayOfWeek() {
  if (!IsCalRecurBase()) return std::nullopt;
  return _doc->GetRecurFirstDayOfWeek();
}

// --- times -------------------------------------------------------------------

std::optional<std::uint32_t> OTACalDoc::GetStartTime() {
  // An all-day start is moved to local midnight of its own date before the year range and the zero
  // check in deviceTime.
  return remembered(_read.start, [&]() -> std::optional<std::uint32_t> {
    if (!_doc) return std::nullopt;
    std::string type = appointmentType();
    notes::TIMEDATE value;
    if (!_doc->GetStartDateTime(&value, _instance)) return std::nullopt;
    TimeDate start(value);
    if (otaIsAllDayType(type)) start = localMidnight(start);
    return deviceTime(start);
  });
}

// Type "4" never reads an end; a failed end read also falls back to the start. The end is then
// moved to follow the start and finally shaped by the all-day types. The start itself is not
// rounded here: localMidnight rounds it only when the end is built from it.
std::optional<std::uint32_t> OTACalDoc::GetEndTime() {
  return remembered(_read.end, [&]() -> std::optional<std::uint32_t> {
    if (!_doc) return std::nullopt;
    std::string type = appointmentType();
    notes::TIMEDATE startValue;
    if (!_doc->GetStartDateTime(&startValue, _instance)) return std::nullopt;
    TimeDate start(startValue);
    notes::TIMEDATE endValue = startValue;
    if (type != "4" && !_doc->GetEndDateTime(&endValue, _instance)) endValue = startValue;
    TimeDate end(endValue);
    if (end < start) {
      // Move the end forward in whole days; no day above the start's exists
      // when the start is on the last day the value holds.
      if (start.GetJulianDay() >= kLastJulianDay) return std::nullopt;
      // Example: a start on day 2460000 at 10:00 and an end on day 2459998 at 09:00. The end first
      // moves 2 days to 2460000 09:00, is still earlier, and gains one more day to 2460001 09:00.
      end.AddDays(static_cast<std::int32_t>(start.GetJulianDay() - end.GetJulianDay()));
      if (end < start) end.AddDays(1);
    }
    if (type == "1") {
      // For type "1" the stored end is replaced by the next local midnight after the start's date.
      end = localMidnight(start, 1);
    } else if (type == "2") {
      TimeDate localStart = start;
      localStart.ToLocalTime();
      TimeDate zoneEnd = end;
      zoneEnd.ToZoneTime(TimeZoneIndexOf(start));
      // Counts the dates covered, inclusively: the start's local date against the end's date in
      // the start's own zone. A start on local date D and an end on zone date D+2 give 3, so the
      // end becomes local midnight of D+3.
      auto days = static_cast<std::int32_t>(zoneEnd.GetJulianDay()) -
                  static_cast<std::int32_t>(localStart.GetJulianDay()) + 1;
      if (IsCalRecurBase()) {
        std::string unit;
        std::string interval;
        (void)_doc->GetTextProperty("RepeatUnit", &unit);
        (void)_doc->GetTextProperty("RepeatInterval", &interval);
        std::int32_t n = otaDecimalOf(interval);
        // A series base is capped by its repeat step. Unit "D" with interval 2 allows at most 2
        // days, and unit "W" with interval 1 allows at most 7.
        if (unit == "D") days = std::min(days, n);
        if (unit == "W") days = std::min(days, 7 * n);
      }
      end = localMidnight(start, days);
    }
    return deviceTime(end);
  });
}

std::optional<std::uint32_t> OTACalDoc::GetRelatedDate() {
  // Only recurrence instances have one. The value is converted as is, without the year range or
  // zero check used for the start and end.
  if (!IsCalRecurInstance()) return std::nullopt;
  notes::TIMEDATE related;
  if (!_doc->GetRelatedDate(&related, _instance)) return std::nullopt;
  return TimeDate(related).ToUnixTime();
}

// --- texts -------------------------------------------------------------------

std::optional<std::u16string> OTACalDoc::GetSubject() {
  return remembered(_read.subject, [&]() -> std::optional<std::u16string> {
    if (!_doc) return std::nullopt;
    std::u16string subject;
    // Invite and update notices take their text from the topic instead of the subject.
    bool read = _doc->IsInviteNotice() || _doc->IsUpdateNotice() ? _doc->GetTopic(&subject)
                                                                 : _doc->GetSubject(&subject);
    if (!read) subject.clear();
    // The hidden parent the repair makes carries the series' subject behind a prefix.
    if (IsCalRecurBase()) subject = withoutHiddenParentPrefix(subject);
    if (subject.empty()) return std::nullopt;
    return subject;
  });
}

// The Room item is used when the location is unread or empty.
std::optional<std::u16string> OTACalDoc::GetLocation() {
  return remembered(_read.location, [&]() -> std::optional<std::u16string> {
    if (!_doc) return std::nullopt;
    std::u16string text;
    if (_doc->GetLocation(&text) && !text.empty()) return text;
    if (_doc->GetTextPropertyW("Room", &text) == notes::NOERROR && !text.empty()) return text;
    return std::nullopt;
  });
}

std::optional<std::u16string> OTACalDoc::GetChair() {
  // Needs both a NoticeType item and type "3". Not cached, so each call reads Chair again.
  if (!_doc || _doc->ItemIsPresent("NoticeType") == 0 || appointmentType() != "3") return std::nullopt;
  std::u16string chair;
  if (_doc->GetTextPropertyW("Chair", &chair) != notes::NOERROR || chair.empty()) return std::nullopt;
  return chair;
}

// Callers must have checked _doc. The comments are appended after a line break only when
// IncludeComment is present. If there is no status update, the text then begins with that line
// break.
std::optional<std::u16string> OTACalDoc::statusText() {
  std::u16string text;
  if (_doc->GetCompositePropertyW("StatusUpdate", &text) != notes::NOERROR) text.clear();
  std::u16string comments;
  if (_doc->ItemIsPresent("IncludeComment") != 0 &&
      _doc->GetTextPropertyW("Comments", &comments) == notes::NOERROR && !comments.empty()) {
    text += u"\r\n";
    text += comments;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::u16string> OTACalDoc::GetStatusText() {
  if (!_doc) return std::nullopt;
  return statusText();
}

std::optional<std::u16string> OTACalDoc::GetBody() {
  return remembered(_read.body, [&]() -> std::optional<std::u16string> {
    if (!_doc) return std::nullopt;
    // The status update and comments are appended only when the description fits within
    // kMaxDeviceBody. A longer description is passed whole, and GetTruncationFlags reports its
    // length.
    std::u16string body = description().value_or(std::u16string());
    if (body.size() <= kMaxDeviceBody) {
      std::u16string update;
      if (_doc->GetCompositePropertyW("StatusUpdate", &update) == notes::NOERROR && !update.empty()) {
        body += u"\r\n";
        body += update;
      }
      std::u16string comments;
      if (_doc->ItemIsPresent("IncludeComment") != 0 &&
          _doc->GetTextPropertyW("Comments", &comments) == notes::NOERROR && !comments.empty()) {
        body += u"\r\n";
        body += comments;
      }
    }
    // With nothing to show, only a document whose Encrypt item reads "1" gets the placeholder
    // text. Any other document has no body.
    if (body.empty()) {
      std::string encrypted;
      if (_doc->GetTextProperty("Encrypt", &encrypted) != notes::NOERROR || encrypted != "1")
        return std::nullopt;
      body = kEncryptedBodyText;
    }
    return body;
  });
}

// --- people ------------------------------------------------------------------

const std::optional<std::u16string>& OTACalDoc::description() {
  // emplace leaves the inner value absent, so a failed read is remembered as absent. A successful
  // read of an empty description stays a present empty string. The reference points into _read and
  // lasts until the cache is reset.
  if (!_read.description) {
    std::u16string body;
    _read.description.emplace();
    if (_doc && _doc->GetDescription(&body)) *_read.description = std::move(body);
  }
  return *_read.description;
}

const std::optional<AttendeeStatusList>& OTACalDoc::attendeeStatus() {
  if (!_read.attendeeStatus) {
    // The attendees with their replies as the calendar document lists them.
    AttendeeStatusList list;
    _read.attendeeStatus.emplace();
    // A document without NoticeType gives its full attendee list; a notice is read through
    // GetMyStatusW instead. As with description, a failed read is remembered as absent.
    if (_doc && (_doc->ItemIsPresent("NoticeType") == 0 ? _doc->GetAttendeeStatus(&list)
                                                        : _doc->GetMyStatusW(&list))) {
      *_read.attendeeStatus = std::move(list);
    }
  }
  return *_read.attendeeStatus;
}

std::optional<std::vector<HashAttendee>> OTACalDoc::GetAttendees() {
  return remembered(_read.attendees, [&]() -> std::optional<std::vector<HashAttendee>> {
    // Only type "3" lists attendees.
    if (!_doc || appointmentType() != "3") return std::nullopt;
    const std::optional<AttendeeStatusList>& status = attendeeStatus();
    if (!status) return std::nullopt;
    const AttendeeStatusList& list = *status;
    std::vector<HashAttendee> out;
    // At most kMaxDeviceAttendees names are copied, and a longer list gets one marker entry after
    // them. The reserve leaves room for that marker.
    const std::size_t shown = std::min(list.size(), kMaxDeviceAttendees);
    out.reserve(shown + 1);
    for (std::size_t i = 0; i < shown; ++i) out.push_back({list[i].name, list[i].status});
    if (list.size() > kMaxDeviceAttendees) out.push_back({kTruncatedAttendeeText, kStatusNoReply});
    return out;
  });
}

std::optional<std::uint16_t> OTACalDoc::GetTruncationFlags() {
  // Bit 0x01 marks a description longer than kMaxDeviceBody, and 0x02 an attendee list longer than
  // kMaxDeviceAttendees. Both are measured on the full reads, and the attendee bit does not depend
  // on the appointment type. No bit set means absent.
  return remembered(_read.truncation, [&]() -> std::optional<std::uint16_t> {
    if (!_doc) return std::nullopt;
    std::uint16_t flags = 0;
    if (description() && description()->size() > kMaxDeviceBody) flags |= 0x01;
    if (attendeeStatus() && attendeeStatus()->size() > kMaxDeviceAttendees) flags |= 0x02;
    if (flags == 0) return std::nullopt;
    return flags;
  });
}

// --- busy and alarm ----------------------------------------------------------

std::optional<std::uint8_t> OTACalDoc::GetBusyPriority() {
  return remembered(_read.busy, [&]() -> std::optional<std::uint8_t> {
    if (!_doc) return std::nullopt;
    constexpr std::uint8_t kBusy = 2;
    constexpr std::uint8_t kFree = 0;
    std::string text;
    // Without its own free/busy text, a series base borrows the first instance's $BusyPriority.
    // Anything else, or a failed borrow, counts as busy.
    if (!_doc->GetFreeBusy(&text)) {
      if (!IsCalRecurBase() || !seriesFirstInstanceBusy(*_doc, &text)) return kBusy;
    }
    // Only the text "1" maps to busy; any other text maps to free.
    return text == "1" ? kBusy : kFree;
  });
}

std::optional<std::uint32_t> OTACalDoc::GetAlarm() {
  return remembered(_read.alarm, [&]() -> std::optional<std::uint32_t> {
    if (!_doc) return std::nullopt;
    // An invitation takes its lead from the mail database's calendar profile. It needs
    // EnableAlarms and SetAlarmAppointment set to "1". AutoSetAlarms must also be "1", but only
    // for documents where IsCalDoc46 holds.
    if (_doc->IsInviteNotice()) {
      NotesDocument profile(_mailDb);
      if (profile.ProfileOpen("calendarprofile", "") != notes::NOERROR) return std::nullopt;
      std::string enabled;
      std::string autoSet;
      std::string forAppointments;
      (void)profile.GetTextProperty("EnableAlarms", &enabled);
      (void)profile.GetTextProperty("AutoSetAlarms", &autoSet);
      (void)profile.GetTextProperty("SetAlarmAppointment", &forAppointments);
      std::int32_t lead = 0;
      if (enabled == "1" && forAppointments == "1" && (!_doc->IsCalDoc46() || autoSet == "1") &&
          profile.GetNumberProperty("AppointmentLead", &lead)) {
        return static_cast<std::uint32_t>(lead);
      }
      return std::nullopt;
    }
    if (!_doc->GetAlarm()) return std::nullopt;
    notes::TIMEDATE alarmTime;
    // A stored alarm time is turned into minutes before the start. It needs a start inside the
    // device years, or the alarm is absent.
    if (_doc->ItemIsPresent("$AlarmTime") != 0 && _doc->GetTimeProperty("$AlarmTime", &alarmTime)) {
      std::optional<std::uint32_t> start = GetStartTime();
      if (!start) return std::nullopt;
      // Minutes, as the offset case and the profile lead are.
      return leadMinutes(std::int64_t{*start} - std::int64_t{TimeDate(alarmTime).ToUnixTime()});
    }
    std::int32_t offset = 0;
    if (!_doc->GetAlarmOffset(&offset)) return std::nullopt;
    // The stored offset is negated, so -15 gives 15.
    return static_cast<std::uint32_t>(-static_cast<std::int64_t>(offset));
  });
}

// --- series ------------------------------------------------------------------

void OTACalDoc::ensureSeriesItems() {
  // Skipped once tried for this open, or when the reconciled items are already on the note. The
  // flag is set before reconciling, so a failed reconcile is not repeated, and later reads just
  // find the items missing.
  if (_seriesRead || _doc->ItemIsPresent("tmpRepeatEndDate") != 0) return;
  _seriesRead = true;
  (void)reconcileSeriesItems(*_doc);
}

// Empty for anything but a series base. Without normalise, every stored time is converted as is.
// With normalise, all-day entries move to local midnight and values outside the device years are
// dropped.
std::vector<std::uint32_t> OTACalDoc::seriesDates(const char* item, bool normalise) {
  std::vector<std::uint32_t> out;
  if (!IsCalRecurBase()) return out;
  ensureSeriesItems();
  std::list<notes::TIMEDATE> times;
  if (!_doc->GetTimeListProperty(item, &times)) return out;
  const bool allDay = normalise && otaIsAllDayType(appointmentType());
  for (const notes::TIMEDATE& t : times) {
    TimeDate value(t);
    if (!normalise) {
      out.push_back(value.ToUnixTime());
      continue;
    }
    if (allDay) value = localMidnight(value);
    if (inDeviceYears(value)) out.push_back(value.ToUnixTime());
  }
  return out;
}

std::vector<std::uint32_t> OTACalDoc::GetExcludedDates() {
  return remembered(_read.excluded, [&]() -> std::vector<std::uint32_t> {
    if (!_doc) return {};
    // Excluded dates keep their stored times and are not year-filtered.
    return seriesDates("tmpExcludeList2", false);
  });
}
std::vector<std::uint32_t> OTACalDoc::GetIncludedDates() {
  return remembered(_read.included, [&]() -> std::vector<std::uint32_t> {
    if (!_doc) return {};
    return seriesDates("tmpIncludeList", true);
  });
}
// Not cached, unlike the excluded and included lists.
std::vector<std::uint32_t> OTACalDoc::GetChildren() {
  if (!_doc) return {};
  return seriesDates("tmpChildList", true);
}

std::optional<RepeatBlock> OTACalDoc::GetRecurrence() {
  return remembered(_read.recurrence, [&]() -> std::optional<RepeatBlock> {
    // Requires a series base, a reconciled end date within the device years, and a parse result of
    // 1. The block's end is taken from the parsed pattern, not from endValue directly.
    if (!IsCalRecurBase()) return std::nullopt;
    ensureSeriesItems();
    notes::TIMEDATE endValue;
    if (!_doc->GetTimeProperty("tmpRepeatEndDate", &endValue) || !inDeviceYears(TimeDate(endValue)))
      return std::nullopt;
    CalRptPattern pattern;
    if (ParseRepeatRule(*_doc, &pattern, endValue) != 1) return std::nullopt;
    RepeatBlock block;
    block.unit = static_cast<std::uint32_t>(pattern._unit);
    block.interval = static_cast<std::uint32_t>(pattern._interval);
    block.weekdayMask = pattern._weekdays;
    block.weekOfMonth = static_cast<std::uint32_t>(pattern._weekOfMonth);
    block.dayOfMonth = static_cast<std::uint32_t>(pattern._dayOfMonth);
    block.month = static_cast<std::uint32_t>(pattern._month);
    block.end = TimeDate(pattern._end).ToUnixTime();
    return block;
  });
}

// --- marking -----------------------------------------------------------------

namespace {

// The view marking its entry as sent, on this thread: the checksum of that
// entry is computed on it, so that what it read serves the record as well.
thread_local OTACalDoc* tMarking = nullptr;

// Builds the hash record through the view's own getters, so whatever that view has cached is
// reused. The status from computeRecordHash is not checked.
std::uint32_t checksumOn(OTACalDoc& view) {
  CalendarHashRecord record;
  (void)computeRecordHash(view, &record);
  return checksumOf(record);
}

}  // namespace

// The processed mark, the sequence bump and the parent reference go to the state document. The
// result is only the status of saving that state.
bool OTACalDoc::SetAsProcessed() {
  if (!_doc) return false;
  std::uint32_t id = 0;
  (void)_doc->GetReferenceID(&id, _instance);
  {
    // Set for the marking only, also when it is left by an exception.
    struct Marking {
      // Saves the previous marker and restores it on exit, so nested markings on one thread unwind
      // in order.
      explicit Marking(OTACalDoc* view) : outer(tMarking) { tMarking = view; }
      ~Marking() { tMarking = outer; }
      Marking(const Marking&) = delete;
      Marking& operator=(const Marking&) = delete;
      OTACalDoc* outer;
    } marking(this);
    _doc->SetAsProcessed(false);
  }
  std::uint32_t sequence = 0;
  // A missing sequence counts as 0, so the first marking stores 1.
  if (!_doc->GetQVHSequence(&sequence, _instance)) sequence = 0;
  (void)_doc->SetQVHSequence(sequence + 1, _instance);
  notes::UNID parent;
  if (_doc->GetRef(&parent)) (void)_doc->GetStateDoc().SetRef(parent);
  // An entry whose state was not stored is not marked: it would go again.
  return _doc->SaveStateInfo() == notes::NOERROR;
}

void OTACalDoc::installChecksum() {
  // When the checksum asked for is the document and instance this thread is marking, the marking
  // view and its cached reads are used. Any other request gets a temporary view on that document
  // at the given index.
  CalendarDocument::installInstanceChecksum([](CalendarDocument& document, std::uint16_t index) {
    if (tMarking != nullptr && tMarking->GetCalendarDocument() == &document &&
        tMarking->GetInstanceIndex() == index)
      return checksumOn(*tMarking);
    OTACalDoc view(document.databaseHandle(), document.stateDatabase());
    view.UseDocument(document, index);
    return checksumOn(view);
  });
}

}  // namespace qvnotes
