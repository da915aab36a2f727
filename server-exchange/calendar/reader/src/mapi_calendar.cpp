/*
 * Presents an Exchange calendar folder as a forward-only walk over events. initialize loads every
 * appointment's entry id from the folder's contents table. Each next() either moves to the next
 * event of the current appointment, or reads the following appointment through the worker into a
 * calendar whose event list is then stepped through. The get* methods read properties of whichever
 * event the walk currently sits on, so they only return data after next() has returned true.
 * createMAPICalendar builds and initializes one instance.
 */
#include "qvexch/mapi_calendar.h"

#include <atomic>

#include "qvexch/mapi_holders.h"

namespace qvexch {

using namespace mapi;

namespace {

// Rows requested per QueryRows call while loading entry ids.
constexpr LONG kQueryBatch = 1024;
// Shared by every MAPICalendar in the process, so entry serials keep rising across instances and
// reloads.
std::atomic<std::uint32_t> g_entrySerial{0};

// Holds its own copies of an attendee's strings and numbers, so it stays valid after the
// appointment's calendar is released.
class MAPIAttendee final : public AttendeeImpl {
 public:
  explicit MAPIAttendee(const KVNEvent::AttendeeProperty& p)
      : _address(p.address.view()), _name(p.name.view()), _type(p.type), _status(p.status) {}
  bool getAddress(std::u16string* out) const override { return copy(_address, out); }
  bool getName(std::u16string* out) const override { return copy(_name, out); }
  [[nodiscard]] std::uint32_t getType() const override { return _type; }
  [[nodiscard]] std::uint32_t getStatus() const override { return _status; }

  // Returns false only for a null destination; an empty string still copies and succeeds.
  static bool copy(const std::u16string& text, std::u16string* out) {
    if (out == nullptr) return false;
    *out = text;
    return true;
  }

 private:
  std::u16string _address;
  std::u16string _name;
  std::uint32_t _type;
  std::uint32_t _status;
};

class MAPIOrganizer final : public OrganizerImpl {
 public:
  explicit MAPIOrganizer(const KVNEvent::OrganizerProperty& p)
      : _address(p.address.view()), _name(p.name.view()) {}
  bool getAddress(std::u16string* out) const override { return MAPIAttendee::copy(_address, out); }
  bool getName(std::u16string* out) const override { return MAPIAttendee::copy(_name, out); }

 private:
  std::u16string _address;
  std::u16string _name;
};

class MAPIDescription final : public DescriptionImpl {
 public:
  // Decodes little-endian byte pairs, e.g. bytes 0x41 0x00 become u'A'; an odd trailing byte is
  // dropped.
  explicit MAPIDescription(const KVNEvent::DescriptionProperty& p) : _full(p.fullSize), _held(p.heldSize) {
    // The body's bytes as UTF-16: byte count / 2 units.
    const auto units = static_cast<std::size_t>(p.text.size() / 2);
    const std::uint8_t* bytes = p.text.data();
    _text.reserve(units);
    for (std::size_t i = 0; i < units; ++i)
      _text.push_back(static_cast<char16_t>(bytes[2 * i] | (bytes[(2 * i) + 1] << 8)));
  }
  [[nodiscard]] std::uint32_t getHeldSize() const override { return _held; }
  [[nodiscard]] std::uint32_t getFullSize() const override { return _full; }
  // Reports success even for a null destination.
  bool getText(std::u16string* out) const override {
    if (out != nullptr) *out = _text;
    return true;
  }

 private:
  std::u16string _text;
  std::uint32_t _full;
  std::uint32_t _held;
};

// Reads the first property of type T from the event into out; false for a null event or out, or
// when the event lacks T, leaving out untouched.
template <class T, class V>
bool valueOf(const KVNEvent* e, V* out) {
  if (e == nullptr || out == nullptr) return false;
  const T* p = e->first<T>();
  if (p == nullptr) return false;
  *out = p->value;
  return true;
}

template <class T>
bool textOf(const KVNEvent* e, std::u16string* out) {
  if (e == nullptr || out == nullptr) return false;
  const T* p = e->first<T>();
  if (p == nullptr) return false;
  *out = p->value.view();
  return true;
}

}  // namespace

MAPICalendar::MAPICalendar() : _worker(std::make_unique<MAPIKVNCalendar>()) {}

// Releases the current appointment's calendar before the worker that read it.
MAPICalendar::~MAPICalendar() {
  _currentAppointment.reset();
  _worker.reset();
}

bool MAPICalendar::initialize(MailServer::Session* session, std::uint32_t start, std::uint32_t end) {
  if (session == nullptr || !_worker) return false;
  // start and end are passed through to the worker with the user hive name.
  if (!_worker->Initialize(session->mapiSession(), "HKEY_CURRENT_USER", start, end)) return false;
  _calendarFolder = _worker->GetCalendarFolder();
  MailServer::Walk walk(*this);
  _appointmentCount = static_cast<int>(_worker->GetAppointmentCount());
  return SUCCEEDED(LoadAppointmentEntryIds());
}

void MAPICalendar::beginWalk() {
  if (_worker) _worker->beginWalk();
}

void MAPICalendar::endWalk() {
  if (_worker) _worker->endWalk();
}

// Reads entry ids in batches until a batch comes back empty or a call fails, and returns that last
// HRESULT. A normal end therefore returns success, while a SetColumns failure skips the loop and
// is returned. It also resets the walk, so the next next() starts from the first appointment.
HRESULT MAPICalendar::LoadAppointmentEntryIds() {
  _entryIds.clear();
  if (_calendarFolder == nullptr) return MAPI_E_NOT_INITIALIZED;
  MapiRef<IMAPITable> table;
  HRESULT hr = _calendarFolder->GetContentsTable(0, table.out());
  if (FAILED(hr)) return hr;
  SizedPropTagArray<1> columns;
  columns.aulPropTag[0] = PR_ENTRYID;
  hr = table->SetColumns(columns.get(), 0);
  while (SUCCEEDED(hr)) {
    MapiRows rows;
    hr = table->QueryRows(kQueryBatch, 0, rows.out());
    if (FAILED(hr) || rows.count() == 0) break;
    for (ULONG i = 0; i < rows.count(); ++i) {
      const SPropValue& id = rows[i].lpProps[0];
      if (id.ulPropTag != PR_ENTRYID) continue;  // an entry id that came back as an error
      EntryRecord record;
      record.entryId.assign(id.Value.bin.lpb, id.Value.bin.lpb + id.Value.bin.cb);
      record.serial = g_entrySerial.fetch_add(1);
      _entryIds.push_back(std::move(record));
    }
  }
  _started = false;
  _currentAppointment.reset();
  _events.clear();
  return hr;
}

// Replaces the current appointment with the one at _cursor and points at its first event. It
// returns false if the read fails or the appointment yields no events; in both cases nothing stays
// loaded.
bool MAPICalendar::readCurrent() {
  _currentAppointment.reset();
  _events.clear();
  _currentEvent = 0;
  std::unique_ptr<KVNCalendar> calendar;
  std::uint32_t refId = 0;
  // A failed read drops whatever the appointment's list already holds.
  if (FAILED(_worker->GetKVNCalendar(_entryIds[_cursor], &calendar, &refId)) || !calendar) return false;
  _currentAppointment = std::move(calendar);
  _events = _currentAppointment->events();
  return !_events.empty();
}

// After a false from readCurrent, _currentAppointment is empty, so the following call skips
// straight to the next appointment. The walk truly ends only when the cursor reaches the last
// entry id.
bool MAPICalendar::next() {
  if (!_started) {
    _started = true;
    _cursor = 0;
    if (_entryIds.empty()) return false;
    return readCurrent();
  }
  if (_currentAppointment && _currentEvent + 1 < _events.size()) {
    ++_currentEvent;
    return true;
  }
  _currentAppointment.reset();
  _events.clear();
  if (_cursor + 1 >= _entryIds.size()) return false;
  ++_cursor;
  return readCurrent();
}

const KVNEvent* MAPICalendar::event() const {
  // Null before the first next(), after the walk ends, or once the current appointment has been
  // dropped.
  return _currentAppointment && _currentEvent < _events.size() ? _events[_currentEvent] : nullptr;
}

bool MAPICalendar::getUID(std::uint32_t* out) const { return valueOf<KVNEvent::UIDProperty>(event(), out); }

// Clears out first, so a caller ignoring the result sees 0 for an event without an all-day
// property.
bool MAPICalendar::getAllDay(std::uint8_t* out) const {
  if (out != nullptr) *out = 0;
  return valueOf<KVNEvent::AllDayProperty>(event(), out);
}

// Returns false and leaves out unchanged when the event has no attendees.
bool MAPICalendar::getAttendees(std::unique_ptr<MailServer::AttendeeList>* out) const {
  const KVNEvent* e = event();
  if (e == nullptr || out == nullptr) return false;
  const auto attendees = e->all<KVNEvent::AttendeeProperty>();
  if (attendees.empty()) return false;
  auto list = std::make_unique<AttendeeListImpl>();
  for (const auto* a : attendees) list->add(std::make_unique<MAPIAttendee>(*a));
  *out = std::move(list);
  return true;
}

bool MAPICalendar::getBitmask(std::uint16_t* out) const {
  return valueOf<KVNEvent::BitmaskProperty>(event(), out);
}

bool MAPICalendar::getDateTimeEnd(std::uint32_t* out) const {
  return valueOf<KVNEvent::DateTimeEndProperty>(event(), out);
}

bool MAPICalendar::getDateTimeStart(std::uint32_t* out) const {
  return valueOf<KVNEvent::DateTimeStartProperty>(event(), out);
}

bool MAPICalendar::getDescription(std::unique_ptr<MailServer::Description>* out) const {
  const KVNEvent* e = event();
  if (e == nullptr || out == nullptr) return false;
  const auto* d = e->first<KVNEvent::DescriptionProperty>();
  if (d == nullptr) return false;
  *out = std::make_unique<MAPIDescription>(*d);
  return true;
}

// Copies every exception date of the current event; false when there are none.
bool MAPICalendar::getExceptionDates(std::unique_ptr<MailServer::ExceptionDateList>* out) const {
  const KVNEvent* e = event();
  if (e == nullptr || out == nullptr) return false;
  const auto dates = e->all<KVNEvent::ExceptionDateProperty>();
  if (dates.empty()) return false;
  auto list = std::make_unique<ExceptionDateListImpl>();
  for (const auto* d : dates) list->add(d->value);
  *out = std::move(list);
  return true;
}

bool MAPICalendar::getFreeBusy(std::uint8_t* out) const {
  return valueOf<KVNEvent::FreeBusyProperty>(event(), out);
}

bool MAPICalendar::getLocation(std::u16string* out) const {
  return textOf<KVNEvent::LocationProperty>(event(), out);
}

bool MAPICalendar::getOrganizer(std::unique_ptr<MailServer::Organizer>* out) const {
  const KVNEvent* e = event();
  if (e == nullptr || out == nullptr) return false;
  const auto* o = e->first<KVNEvent::OrganizerProperty>();
  if (o == nullptr) return false;
  *out = std::make_unique<MAPIOrganizer>(*o);
  return true;
}

bool MAPICalendar::getRecurrenceID(std::uint32_t* out) const {
  return valueOf<KVNEvent::RecurrenceIDProperty>(event(), out);
}

bool MAPICalendar::getRecurrenceRule(std::unique_ptr<MailServer::RecurrenceRule>* out) const {
  const KVNEvent* e = event();
  if (e == nullptr || out == nullptr) return false;
  const auto* r = e->first<KVNEvent::RecurrenceRuleProperty>();
  if (r == nullptr) return false;
  // Copies each field of the rule into a standalone object, independent of the event's lifetime.
  RecurrenceRuleImpl::Values v;
  v.count = r->count;
  v.dayMask = r->dayMask;
  v.type = r->type;
  v.interval = r->interval;
  v.month = r->month;
  v.dayOfMonth = r->dayOfMonth;
  v.frequency = r->frequency;
  v.weekOfMonth = r->weekOfMonth;
  v.until = r->until;
  *out = std::make_unique<RecurrenceRuleImpl>(v);
  return true;
}

bool MAPICalendar::getRelatedToID(std::uint32_t* out) const {
  return valueOf<KVNEvent::RelatedToIDProperty>(event(), out);
}

bool MAPICalendar::getRevision(std::uint32_t* out) const {
  return valueOf<KVNEvent::RevisionProperty>(event(), out);
}

bool MAPICalendar::getSequence(std::uint32_t* out) const {
  return valueOf<KVNEvent::SequenceProperty>(event(), out);
}

bool MAPICalendar::getSummary(std::u16string* out) const {
  return textOf<KVNEvent::SummaryProperty>(event(), out);
}

bool MAPICalendar::getTrigger(std::uint32_t* out) const {
  return valueOf<KVNEvent::TriggerProperty>(event(), out);
}

bool MAPICalendar::getTimezoneIndex(std::uint16_t* out) const {
  return valueOf<KVNEvent::TimezoneIndexProperty>(event(), out);
}

bool MAPICalendar::getSensitivity(std::uint8_t* out) const {
  return valueOf<KVNEvent::SensitivityProperty>(event(), out);
}

// Returns null when the session is null, lacks calendar support, or initialization fails.
std::unique_ptr<MailServer::Calendar> createMAPICalendar(MailServer::Session* session, std::uint32_t start,
                                                         std::uint32_t end) {
  if (session == nullptr || !session->isCalendarSupported()) return nullptr;
  auto calendar = std::make_unique<MAPICalendar>();
  if (!calendar->initialize(session, start, end)) return nullptr;
  return calendar;
}

}  // namespace qvexch
