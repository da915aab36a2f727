// The event property model of the Exchange calendar reader. An event
// (`KVNEvent`) is an ordered list of typed properties, each with a numeric
// id; an appointment (`KVNCalendar`) is an ordered list of events, the
// series first, then one per changed occurrence. A property id the event
// does not carry means the value is not set.
//
// Lists own their properties and store clones: callers build a property as
// a local value and add it. `find` / `findNext` move one cursor per list;
// `first<T>()` and `all<T>()` read without touching it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kvn/buffer.h"
#include "kvn/kvn_string.h"

namespace qvexch {

// The list code shared by events and calendars (Base: the property base).
template <class Base>
class PropertyList {
 public:
  PropertyList() = default;
  PropertyList(const PropertyList& other) {
    for (const auto& p : other._items) add(*p);
  }
  PropertyList& operator=(const PropertyList& other) {
    if (this == &other) return *this;
    clear();
    for (const auto& p : other._items) add(*p);
    return *this;
  }
  PropertyList(PropertyList&&) noexcept = default;
  PropertyList& operator=(PropertyList&&) noexcept = default;
  ~PropertyList() = default;

  // Appends a clone; the cursor stays.
  bool add(const Base& property) {
    _items.push_back(property.clone());
    return true;
  }
  // Cursor to the first property with the id; false (cursor none) if none.
  bool find(std::uint32_t id) {
    _current = -1;
    return advanceFrom(0, id);
  }
  // Cursor to the next property with the id after the cursor; false (cursor
  // none) at the end or without a cursor.
  bool findNext(std::uint32_t id) {
    if (_current < 0) return false;
    return advanceFrom(static_cast<std::size_t>(_current) + 1, id);
  }
  [[nodiscard]] Base* current() const {
    return _current < 0 ? nullptr : _items[static_cast<std::size_t>(_current)].get();
  }
  void clear() {
    _items.clear();
    _current = -1;
  }
  [[nodiscard]] bool empty() const { return _items.empty(); }
  [[nodiscard]] std::size_t size() const { return _items.size(); }
  [[nodiscard]] const Base& at(std::size_t i) const { return *_items[i]; }
  [[nodiscard]] Base& at(std::size_t i) { return *_items[i]; }

  // The first property of class T (by its id), or null.
  template <class T>
  [[nodiscard]] const T* first() const {
    for (const auto& p : _items)
      if (p->id == T::kId) return static_cast<const T*>(p.get());
    return nullptr;
  }
  template <class T>
  [[nodiscard]] T* first() {
    for (auto& p : _items)
      if (p->id == T::kId) return static_cast<T*>(p.get());
    return nullptr;
  }
  // Every property of class T, in list order.
  template <class T>
  [[nodiscard]] std::vector<const T*> all() const {
    std::vector<const T*> out;
    for (const auto& p : _items)
      if (p->id == T::kId) out.push_back(static_cast<const T*>(p.get()));
    return out;
  }

 private:
  bool advanceFrom(std::size_t start, std::uint32_t id) {
    for (std::size_t i = start; i < _items.size(); ++i) {
      if (_items[i]->id == id) {
        _current = static_cast<long>(i);
        return true;
      }
    }
    _current = -1;
    return false;
  }

  std::vector<std::unique_ptr<Base>> _items;
  long _current = -1;
};

class KVNEvent : public PropertyList<struct EventPropertyBase> {
 public:
  using EventProperty = EventPropertyBase;

  // Each property class carries its id as kId.
  template <class Derived, std::uint32_t Id>
  struct Typed;

  struct UIDProperty;
  struct AddrField;
  struct OrganizerProperty;
  struct AttendeeProperty;
  struct SummaryProperty;
  struct DateTimeStartProperty;
  struct DateTimeEndProperty;
  struct SequenceProperty;
  struct DescriptionProperty;
  struct RecurrenceRuleProperty;
  struct ExceptionDateProperty;
  struct TriggerProperty;
  struct SensitivityProperty;
  struct RelatedToIDProperty;
  struct LocationProperty;
  struct RecurrenceIDProperty;
  struct RevisionProperty;
  struct AllDayProperty;
  struct FreeBusyProperty;
  struct BitmaskProperty;
  struct TimezoneIndexProperty;
};

// Base of every event property.
struct EventPropertyBase {
  explicit EventPropertyBase(std::uint32_t propertyId) : id(propertyId) {}
  EventPropertyBase(const EventPropertyBase&) = default;
  EventPropertyBase& operator=(const EventPropertyBase&) = default;
  virtual ~EventPropertyBase() = default;
  [[nodiscard]] virtual std::unique_ptr<EventPropertyBase> clone() const = 0;

  std::uint32_t id;
};

template <class Derived, std::uint32_t Id>
struct KVNEvent::Typed : EventPropertyBase {
  static constexpr std::uint32_t kId = Id;
  Typed() : EventPropertyBase(Id) {}
  [[nodiscard]] std::unique_ptr<EventPropertyBase> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
};

// A property holding one number.
#define QVEXCH_VALUE_PROPERTY(Name, Id, Type)                   \
  struct KVNEvent::Name : KVNEvent::Typed<KVNEvent::Name, Id> { \
    explicit Name(Type v) : value(v) {}                         \
    Type value;                                                 \
  }

// Reference id of the event on the handheld.
QVEXCH_VALUE_PROPERTY(UIDProperty, 1, std::uint32_t);
// Start / end, seconds since 1970 UTC.
QVEXCH_VALUE_PROPERTY(DateTimeStartProperty, 5, std::uint32_t);
QVEXCH_VALUE_PROPERTY(DateTimeEndProperty, 6, std::uint32_t);
// One more than the stored sequence of the item.
QVEXCH_VALUE_PROPERTY(SequenceProperty, 9, std::uint32_t);
// Start of one deleted occurrence.
QVEXCH_VALUE_PROPERTY(ExceptionDateProperty, 12, std::uint32_t);
// Reminder, minutes before the start.
QVEXCH_VALUE_PROPERTY(TriggerProperty, 16, std::uint32_t);
// 0 normal, 1 personal, 2 private, 3 confidential.
QVEXCH_VALUE_PROPERTY(SensitivityProperty, 17, std::uint8_t);
// Reference id of the series an exception belongs to.
QVEXCH_VALUE_PROPERTY(RelatedToIDProperty, 18, std::uint32_t);
// The start an exception replaced in its series.
QVEXCH_VALUE_PROPERTY(RecurrenceIDProperty, 20, std::uint32_t);
// The stored revision of the item.
QVEXCH_VALUE_PROPERTY(RevisionProperty, 21, std::uint32_t);
// 1, only on all-day events.
QVEXCH_VALUE_PROPERTY(AllDayProperty, 22, std::uint8_t);
// 0 free, 1 tentative, 2 busy, 3 out of office.
QVEXCH_VALUE_PROPERTY(FreeBusyProperty, 23, std::uint8_t);
// 1 the body is held only in part, 2 the attendee list was cut short.
QVEXCH_VALUE_PROPERTY(BitmaskProperty, 24, std::uint16_t);
// The handheld's time-zone index.
QVEXCH_VALUE_PROPERTY(TimezoneIndexProperty, 26, std::uint16_t);

#undef QVEXCH_VALUE_PROPERTY

// Address and display name of a person. Narrow texts are ANSI.
struct KVNEvent::AddrField {
  AddrField(const char* addr, const char* displayName) : address(addr, false), name(displayName, false) {}
  AddrField(const char* addr, const char16_t* displayName) : address(addr, false), name(displayName) {}

  kvn::KVNString address;
  kvn::KVNString name;
};

struct KVNEvent::OrganizerProperty : KVNEvent::Typed<OrganizerProperty, 2>, KVNEvent::AddrField {
  OrganizerProperty(const char* addr, const char* displayName) : AddrField(addr, displayName) {}
  OrganizerProperty(const char* addr, const char16_t* displayName) : AddrField(addr, displayName) {}
};

// One attendee; `type` is the response index (0 none, 1 accepted,
// 2 declined, 3 tentative), `status` always 0 here.
struct KVNEvent::AttendeeProperty : KVNEvent::Typed<AttendeeProperty, 3>, KVNEvent::AddrField {
  AttendeeProperty(const char* addr, const char* displayName, std::uint32_t t, std::uint32_t s)
      : AddrField(addr, displayName), type(t), status(s) {}
  AttendeeProperty(const char* addr, const char16_t* displayName, std::uint32_t t, std::uint32_t s)
      : AddrField(addr, displayName), type(t), status(s) {}

  std::uint32_t type;
  std::uint32_t status;
};

struct KVNEvent::SummaryProperty : KVNEvent::Typed<SummaryProperty, 4> {
  explicit SummaryProperty(const char16_t* text) : value(text) {}
  kvn::KVNString value;
};

struct KVNEvent::LocationProperty : KVNEvent::Typed<LocationProperty, 19> {
  explicit LocationProperty(const char16_t* text) : value(text) {}
  kvn::KVNString value;
};

// The body as UTF-16LE without line feeds. fullSize: bytes of the whole
// stored body less the line feeds removed; heldSize: bytes of text.
struct KVNEvent::DescriptionProperty : KVNEvent::Typed<DescriptionProperty, 10> {
  DescriptionProperty(const kvn::Buffer& body, std::uint32_t full, std::uint32_t held)
      : text(body), fullSize(full), heldSize(held) {
    text.seek(0, 0);
  }
  kvn::Buffer text;
  std::uint32_t fullSize;
  std::uint32_t heldSize;
};

// A repeat rule (field meanings with the recurrence pattern reader).
struct KVNEvent::RecurrenceRuleProperty : KVNEvent::Typed<RecurrenceRuleProperty, 11> {
  RecurrenceRuleProperty(std::uint32_t frequency_, std::uint32_t type_, std::uint32_t count_,
                         std::uint32_t interval_, std::uint32_t dayMask_, std::uint32_t month_,
                         std::uint32_t dayOfMonth_, std::int16_t weekOfMonth_, std::uint32_t until_)
      : frequency(frequency_),
        type(type_),
        count(count_),
        interval(interval_),
        dayMask(dayMask_),
        month(month_),
        dayOfMonth(dayOfMonth_),
        weekOfMonth(weekOfMonth_),
        until(until_) {}

  std::uint32_t frequency;
  std::uint32_t type;
  std::uint32_t count;
  std::uint32_t interval;
  std::uint32_t dayMask;
  std::uint32_t month;
  std::uint32_t dayOfMonth;
  std::int16_t weekOfMonth;
  std::uint32_t until;
};

// An appointment: the series event first, then its changed occurrences.
struct CalendarPropertyBase {
  explicit CalendarPropertyBase(std::uint32_t propertyId) : id(propertyId) {}
  CalendarPropertyBase(const CalendarPropertyBase&) = default;
  CalendarPropertyBase& operator=(const CalendarPropertyBase&) = default;
  virtual ~CalendarPropertyBase() = default;
  [[nodiscard]] virtual std::unique_ptr<CalendarPropertyBase> clone() const = 0;

  std::uint32_t id;
};

class KVNCalendar : public PropertyList<CalendarPropertyBase> {
 public:
  using CalendarProperty = CalendarPropertyBase;

  // Holds a deep copy of one event.
  struct CalendarEventProperty : CalendarPropertyBase {
    static constexpr std::uint32_t kId = 1;
    explicit CalendarEventProperty(const KVNEvent& e) : CalendarPropertyBase(kId), event(e) {}
    [[nodiscard]] std::unique_ptr<CalendarPropertyBase> clone() const override {
      return std::make_unique<CalendarEventProperty>(*this);
    }
    KVNEvent event;
  };

  // The events in order.
  [[nodiscard]] std::vector<const KVNEvent*> events() const {
    std::vector<const KVNEvent*> out;
    for (const CalendarEventProperty* p : all<CalendarEventProperty>()) out.push_back(&p->event);
    return out;
  }
};

}  // namespace qvexch
