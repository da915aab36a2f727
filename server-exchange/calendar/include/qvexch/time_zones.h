// Handheld time-zone indexes. The handheld knows a zone only by the index
// Windows gives it (4 Pacific, 85 GMT, 255 Canberra); an appointment carries
// its zone as a rule and a free-text name. A rule is known by a 24-bit hash
// of its 44 bytes, and built-in tables map such hashes to indexes; an
// administrator adds zones under HKLM "Software\Korvane\Quorvel\Synchronize
// \TimeZones" (one sub-key each with a DWORD "Index" and a 44-byte "TZI").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapi/mapi.h"
#include "qvexch/time_zone_rule.h"

namespace qvexch {

// SHA-1 of the bytes, the digest in its standard byte order.
void Sha1Digest(const void* data, std::size_t length, std::uint8_t digest[20]);
// The XOR of the digest's seven 24-bit big-endian groups (the last one
// padded with a zero byte): below 2^24. False for a null data or out pointer.
bool HashTimeZoneInfo(const void* data, std::size_t length, std::uint32_t* out);
std::uint32_t hashOf(const TimeZoneRule& rule);

// One built-in zone: its display name, index and the hashes of its known rules.
struct ZoneTableRow {
  const char* displayName;
  std::uint16_t index;
  std::uint32_t primaryHash;
  std::uint32_t secondaryHash;
};
// What the lookup keeps of a zone known only by a hash: its index and bias
// (the rest of the rule is kept for zones added in the registry).
struct AuxiliaryZone {
  std::int32_t index = 0;
  std::int32_t bias = 0;
  std::optional<TimeZoneRule> rule;
};

// The index of the desktop's own zone: the zone key whose "Std" equals the
// desktop's standard name, by its "Index", or on desktops of the 9x family
// by the hash of its "MapID" and "TZI". False when there is none.
bool FindDesktopTimeZoneIndex(std::int16_t* out);

// The zone of a Windows 9x key: the first table entry with the hash of the
// two "MapID" numbers (32-bit little-endian) followed by the 44-byte rule.
std::optional<std::uint16_t> win9xZoneIndex(std::int32_t mapFirst, std::int32_t mapSecond,
                                            const TimeZoneRule& rule);

class TimeZoneTables {
 public:
  // The built-in tables, then the zones added in the registry.
  void build();
  // Adds the registry's zones to the auxiliary map; a key without a DWORD
  // "Index" or without a "TZI" of exactly 44 bytes is skipped.
  void LoadCustomTimeZones();

  void setDesktopIndex(std::int32_t index) { _desktopTimezoneIndex = index; }
  [[nodiscard]] std::int32_t desktopIndex() const { return _desktopTimezoneIndex; }

  // The handheld index for a rule and the zone's name, 0 when nothing
  // matches. Among the indexes stored under the rule's hash (primary table,
  // else secondary, else auxiliary): the first whose display name equals the
  // name exactly, else the desktop's zone, else the first. With no match
  // under the hash: the first auxiliary zone, in ascending hash order, with
  // the rule's bias. Each table that has no match logs a detail line naming
  // `operation`, the hash and the name.
  [[nodiscard]] std::int32_t chooseIndex(const TimeZoneRule& rule, std::string_view zoneName,
                                         const char* operation) const;

  [[nodiscard]] std::vector<std::int32_t> primaryIndexes(std::uint32_t hash) const;
  [[nodiscard]] std::vector<std::int32_t> secondaryIndexes(std::uint32_t hash) const;
  [[nodiscard]] std::vector<AuxiliaryZone> auxiliaryZones(std::uint32_t hash) const;
  // The display name of an index (the first row that names it), or null.
  [[nodiscard]] const std::string* displayName(std::int32_t index) const;

 private:
  [[nodiscard]] std::int32_t pick(const std::vector<std::int32_t>& candidates,
                                  std::string_view zoneName) const;

  std::multimap<std::uint32_t, std::int32_t> _timezonePrimary;
  std::multimap<std::uint32_t, std::int32_t> _timezoneSecondary;
  std::multimap<std::uint32_t, AuxiliaryZone> _timezoneAuxiliary;
  std::map<std::int32_t, std::string> _timezoneNames;
  std::int32_t _desktopTimezoneIndex = -1;
};

// The zone of a recurring appointment: the rule and name it carries, its
// handheld index, and whether the appointment was written.
struct AppointmentZone {
  TimeZoneRule rule;
  std::string name;
  std::int32_t index = 0;
  bool written = false;
};

// The desktop's zone as GetTimeZoneInformation answered it, asked once for
// many appointments (one walk over a calendar).
struct DesktopZoneAnswer {
  win::DWORD status = 0;
  win::TIME_ZONE_INFORMATION information{};
};

// Takes the rule from the appointment's time-zone structure (at least 48
// bytes) and the name from its description (its first 63 characters).
// What is missing is filled in and written to the appointment, and only
// that: without a structure, the desktop's zone (GetTimeZoneInformation)
// becomes the rule and is written; without a description, the display name
// of the rule's zone is written (the desktop's standard name when the
// desktop's zone was taken). When the desktop's zone cannot be had, the rule
// is all zero, nothing is written. `structValue` and `descriptionValue` are
// the appointment's values (null, or PT_ERROR, when absent); the tags are
// those of the store. A failing SetProps or SaveChanges is the result.
// `desktop`, when given, is the desktop's zone already asked for.
mapi::HRESULT resolveAppointmentZone(mapi::IMessage* message, mapi::ULONG structTag,
                                     mapi::ULONG descriptionTag, const mapi::SPropValue* structValue,
                                     const mapi::SPropValue* descriptionValue, const TimeZoneTables& tables,
                                     const char* operation, AppointmentZone* out,
                                     const DesktopZoneAnswer* desktop = nullptr);

}  // namespace qvexch
