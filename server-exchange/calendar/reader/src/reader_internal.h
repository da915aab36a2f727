// Small helpers the reader's source files share.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "mapi/mapi.h"

namespace qvexch::reader {

// The appointment's properties, in the order they are read.
enum SeriesProp : std::size_t {
  kSourceKey,
  kStart,
  kEnd,
  kRecurring,
  kClipStart,
  kClipEnd,
  kChangeKey,
  kEntryId,
  kDuration,
  kLocation,
  kReminderSet,
  kReminderDelta,
  kReplaceTime,
  kRecurrence,
  kHidden,
  kSubType,
  kSubject,
  kSentName,
  kSentEmail,
  kSentEntryId,
  kBusyStatus,
  kSentAddrType,
  kZoneStruct,
  kZoneDescription,
  kResponse,
  kSensitivity,
  kSeriesPropCount
};
// A changed occurrence reads the first 22 of them, then these.
enum OccurrenceProp : std::size_t {
  kOccResponse = 22,
  kOccToAttendees,
  kOccSensitivity,
  kOccurrencePropCount
};

template <class T>
void releaseField(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// A time as local-time text in the C library's ctime form, without the
// line end.
inline std::string ctimeText(std::uint32_t t) {
  const std::time_t value = t;
  char text[32] = {};
  std::tm local{};
  if (localtime_r(&value, &local) == nullptr ||
      std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local) == 0)
    return "?";
  return text;
}

inline bool isText8(const mapi::SPropValue& v, mapi::ULONG tag) {
  return v.ulPropTag == tag && v.Value.lpszA != nullptr;
}

// The values of one GetProps call: a value counts only when it carries
// exactly the tag asked for.
class PropSet {
 public:
  PropSet() = default;
  PropSet(const PropSet&) = delete;
  PropSet& operator=(const PropSet&) = delete;
  ~PropSet() { mapi::MAPIFreeBuffer(_values); }

  mapi::HRESULT read(mapi::IMAPIProp* object, const mapi::SPropTagArray* tags) {
    mapi::MAPIFreeBuffer(_values);
    _values = nullptr;
    _count = 0;
    _tags = tags;
    return object->GetProps(tags, 0, &_count, &_values);
  }
  [[nodiscard]] const mapi::SPropValue* get(std::size_t i) const {
    if (_values == nullptr || i >= _count || _values[i].ulPropTag != _tags->aulPropTag[i]) return nullptr;
    return &_values[i];
  }
  [[nodiscard]] bool flag(std::size_t i) const {
    const mapi::SPropValue* v = get(i);
    return v != nullptr && v->Value.b != 0;
  }

 private:
  const mapi::SPropTagArray* _tags = nullptr;
  mapi::SPropValue* _values = nullptr;
  mapi::ULONG _count = 0;
};

inline std::string hexOf(const mapi::SPropValue* v) {
  if (v == nullptr || v->Value.bin.lpb == nullptr) return {};
  std::string text(2 * v->Value.bin.cb + 1, '\0');
  mapi::HexFromBin(v->Value.bin.lpb, static_cast<int>(v->Value.bin.cb), text.data());
  text.pop_back();
  return text;
}

}  // namespace qvexch::reader

namespace qvexch::reader {

inline std::vector<std::uint8_t> bytesOf(const mapi::SPropValue* v) {
  if (v == nullptr || v->Value.bin.lpb == nullptr) return {};
  return {v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb};
}

// Seconds since 1970 of a FILETIME, truncated toward zero.
inline std::uint32_t secondsOf(const mapi::FILETIME& ft) {
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return static_cast<std::uint32_t>((ticks - 116444736000000000LL) / 10000000LL);
}

}  // namespace qvexch::reader
