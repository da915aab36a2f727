// One setting kept as a MAPI property of the hidden configuration message:
// its tag, its default, the value read or set, and whether the value still
// has to be written. A property missing on the message is not an error:
// the setting takes its default and may count as changed (dirtyWhenDefault)
// so that the next full commit writes the default.
//
// A commit only puts the value on the open message; the setting stays dirty
// until the caller saved the message and called markSaved, so that a save
// that fails keeps every change pending. The setting also keeps the value
// it last read or saved, which discardChange puts back: a caller that sends
// its changes again at its next commit drops those of a failed one, so that
// none is written later unless it is sent again.
//
// A default taken for a property the message lacked is not this session's
// change: when another program has stored the property since the read, the
// commit leaves that value alone (a value this session set is written).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"

namespace kvn {
class EncryptKey;
}

namespace qvexch {

class ServerProperty {
 public:
  ServerProperty(mapi::ULONG tag, bool dirtyWhenDefault)
      : _tag(tag), _dirtyWhenDefault(dirtyWhenDefault), _dirty(dirtyWhenDefault) {}
  virtual ~ServerProperty() = default;
  ServerProperty(const ServerProperty&) = delete;
  ServerProperty& operator=(const ServerProperty&) = delete;

  // Reads the property: 1 for a null message, 3 for a MAPI failure other
  // than "not found" (nothing changes), else 0 (the default when missing,
  // stored with an error type or refused by the check).
  int refresh(mapi::IMessage* message);
  // Puts a dirty value on the message (nothing when clean): 1 for a null
  // message, 3 when that fails, else 0. *wrote tells whether it wrote.
  int commit(mapi::IMessage* message, bool* wrote = nullptr);
  // The message holding the written value was saved.
  void markSaved();
  // What the setting holds now counts as what it read or saved: the state
  // discardChange goes back to.
  void keepAsStored();
  // Back to the value and state of the last read, save or keepAsStored.
  void discardChange();
  // Back to the just-constructed state.
  virtual void resetToDefault();

  [[nodiscard]] bool isDirty() const { return _dirty; }
  [[nodiscard]] bool isDefault() const { return _isDefault; }
  [[nodiscard]] mapi::ULONG tag() const { return _tag; }

 protected:
  // The tag a read asks for: the setting's own, so that a value stored in
  // another type reads as missing. A class that asks for any type
  // (PT_UNSPECIFIED) gets each stored value in takeStored.
  [[nodiscard]] virtual mapi::ULONG readTag() const { return _tag; }
  // Takes the stored value; false when this class refuses it.
  virtual bool takeStored(const mapi::SPropValue& value) = 0;
  virtual void takeDefault() = 0;
  // The value to write (pointers stay valid until the next change).
  virtual mapi::SPropValue storedValue() const = 0;
  virtual void logRefreshed() const = 0;
  virtual void logDefaulted(mapi::HRESULT hr, const std::string& errorText) const = 0;
  virtual void logCommitted() const = 0;
  // Copy the value into, and back from, the one kept for discardChange.
  virtual void keepValue() = 0;
  virtual void restoreValue() = 0;
  // Set's common step: leaving the default always counts as a change.
  void leaveDefault() {
    if (_isDefault) {
      _isDefault = false;
      _dirty = true;
    }
  }
  // A set that changed the value.
  void markChanged() {
    _dirty = true;
    _changed = true;
  }

  mapi::ULONG _tag;
  bool _isDefault = true;
  bool _dirtyWhenDefault;
  bool _dirty;

 private:
  // Set to a new value since the last read or save.
  bool _changed = false;
  // The last read found no such property on the message.
  bool _missingAtRead = false;
  // The state of the last read, save or keepAsStored (at first: as constructed).
  struct Kept {
    bool isDefault;
    bool dirty;
    bool changed;
    bool missingAtRead;
  };
  Kept _kept{_isDefault, _dirty, _changed, _missingAtRead};
};

// A text setting. The program takes it in the ANSI code page: a stored text
// with characters that code page lacks is read whole (as PT_UNICODE) and
// handed out with '?' in their place, and it is never written back in that
// form. Set to that form it stays as stored; copied, it goes whole.
class ServerPropertyString : public ServerProperty {
 public:
  using Check = bool (*)(const char* text);
  ServerPropertyString(mapi::ULONG tag, const char* dflt, bool dirtyWhenDefault, Check check = nullptr)
      : ServerProperty(tag, dirtyWhenDefault), _default(dflt ? dflt : ""), _check(check) {}

  // The held text, else the default.
  [[nodiscard]] const char* value() const { return _value ? _value->c_str() : _default.c_str(); }
  [[nodiscard]] bool isEmpty() const { return value()[0] == '\0'; }
  // A null text counts as "". 5 when the check refuses it.
  int set(const char* text);
  int getViaCallback(kvn::TextCallback cb, void* ctx) const;
  int copyFrom(const ServerPropertyString& other);
  // True when the stored text has characters the ANSI code page lacks
  // (handed out as '?') and `text`, which differs from the form handed
  // out, still holds a '?': stored, it would put '?' where they were. The
  // user is told so once for each such text: the text refused is
  // remembered, and the same text set again is taken as typed, every '?' a
  // question mark. A refresh reads new settings, which have told nothing.
  [[nodiscard]] bool refusesShownLoss(const char* text);
  // A copy is kept: the caller's text need not outlive the setting.
  void setDefault(const char* text) { _default = text ? text : ""; }
  void resetToDefault() override;

 protected:
  [[nodiscard]] mapi::ULONG readTag() const override;
  bool takeStored(const mapi::SPropValue& value) override;
  void takeDefault() override {
    _value.reset();
    _whole.reset();
  }
  mapi::SPropValue storedValue() const override;
  void logRefreshed() const override;
  void logDefaulted(mapi::HRESULT hr, const std::string& errorText) const override;
  void logCommitted() const override;
  void keepValue() override {
    _keptValue = _value;
    _keptWhole = _whole;
  }
  void restoreValue() override {
    _value = _keptValue;
    _whole = _keptWhole;
  }

 private:
  std::string _default;
  std::optional<std::string> _value;
  // The text as stored, while _value is the form with '?' handed out for it.
  std::optional<std::u16string> _whole;
  Check _check;
  std::optional<std::string> _keptValue;
  std::optional<std::u16string> _keptWhole;
  // The last text refusesShownLoss refused (none: empty, as a refused text
  // holds a '?').
  std::string _refused;
};

class ServerPropertyInteger : public ServerProperty {
 public:
  ServerPropertyInteger(mapi::ULONG tag, std::uint32_t dflt, bool dirtyWhenDefault)
      : ServerProperty(tag, dirtyWhenDefault), _default(dflt), _value(dflt), _keptValue(dflt) {}
  int get(std::uint32_t* out) const;
  [[nodiscard]] std::uint32_t value() const { return _value; }
  int set(std::uint32_t value);
  void resetToDefault() override;

 protected:
  bool takeStored(const mapi::SPropValue& value) override;
  void takeDefault() override { _value = _default; }
  mapi::SPropValue storedValue() const override;
  void logRefreshed() const override;
  void logDefaulted(mapi::HRESULT hr, const std::string& errorText) const override;
  void logCommitted() const override;
  void keepValue() override { _keptValue = _value; }
  void restoreValue() override { _value = _keptValue; }

 private:
  std::uint32_t _default;
  std::uint32_t _value;
  std::uint32_t _keptValue;
};

// inverted: the message holds the negation of the value.
class ServerPropertyBoolean : public ServerProperty {
 public:
  ServerPropertyBoolean(mapi::ULONG tag, bool dflt, bool inverted, bool dirtyWhenDefault)
      : ServerProperty(tag, dirtyWhenDefault),
        _default(dflt),
        _value(dflt),
        _inverted(inverted),
        _keptValue(dflt) {}
  int get(bool* out) const;
  [[nodiscard]] bool value() const { return _value; }
  int set(bool value);
  void resetToDefault() override;

 protected:
  bool takeStored(const mapi::SPropValue& value) override;
  void takeDefault() override { _value = _default; }
  mapi::SPropValue storedValue() const override;
  void logRefreshed() const override;
  void logDefaulted(mapi::HRESULT hr, const std::string& errorText) const override;
  void logCommitted() const override;
  void keepValue() override { _keptValue = _value; }
  void restoreValue() override { _value = _keptValue; }

 private:
  bool _default;
  bool _value;
  bool _inverted;
  bool _keptValue;
};

class ServerPropertyFileTime : public ServerProperty {
 public:
  ServerPropertyFileTime(mapi::ULONG tag, bool dirtyWhenDefault) : ServerProperty(tag, dirtyWhenDefault) {}
  int get(win::FILETIME* out) const;
  [[nodiscard]] win::FILETIME value() const { return _value; }
  int set(const win::FILETIME* value);
  int copyFrom(const ServerPropertyFileTime& other) { return set(&other._value); }
  void resetToDefault() override;

 protected:
  bool takeStored(const mapi::SPropValue& value) override;
  void takeDefault() override { _value = {}; }
  mapi::SPropValue storedValue() const override;
  void logRefreshed() const override;
  void logDefaulted(mapi::HRESULT hr, const std::string& errorText) const override;
  void logCommitted() const override;
  void keepValue() override { _keptValue = _value; }
  void restoreValue() override { _value = _keptValue; }

 private:
  win::FILETIME _value{};
  win::FILETIME _keptValue{};
};

class ServerPropertyBinary : public ServerProperty {
 public:
  using Check = bool (*)(const std::uint8_t* data, int length);
  ServerPropertyBinary(mapi::ULONG tag, std::vector<std::uint8_t> dflt, bool dirtyWhenDefault,
                       Check check = nullptr)
      : ServerProperty(tag, dirtyWhenDefault), _default(std::move(dflt)), _check(check) {}

  // 1 for a null pointer with a length or a negative length; 5 when the
  // check refuses the bytes; 3 when memory fails.
  int set(const std::uint8_t* data, int length);
  // callback(ctx, effective bytes, length); 1 for a null callback.
  int decode(kvn::BlobCallback callback, void* ctx) const;
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return _value ? *_value : _default; }
  void resetToDefault() override;

 protected:
  bool takeStored(const mapi::SPropValue& value) override;
  void takeDefault() override { _value.reset(); }
  mapi::SPropValue storedValue() const override;
  void logRefreshed() const override;
  void logDefaulted(mapi::HRESULT hr, const std::string& errorText) const override;
  void logCommitted() const override;
  void keepValue() override { _keptValue = _value; }
  void restoreValue() override { _value = _keptValue; }
  [[nodiscard]] bool accepts(const std::uint8_t* data, int length) const;

 private:
  std::vector<std::uint8_t> _default;
  std::optional<std::vector<std::uint8_t>> _value;
  Check _check;
  std::optional<std::vector<std::uint8_t>> _keptValue;
};

// The device's raw capability bytes; not secret, so its lines show them.
class ServerPropertyDeviceCapabilities : public ServerPropertyBinary {
 public:
  using ServerPropertyBinary::ServerPropertyBinary;

 protected:
  void logRefreshed() const override;
  void logDefaulted(mapi::HRESULT hr, const std::string& errorText) const override;
  void logCommitted() const override;
};

// The PIN record: 20 bytes, little-endian {type 1..5, PIN, 12 zero bytes}.
// A PIN stored in another type or size is unknown, not absent: it is kept
// as stored (nothing writes over it) until a PIN is set.
class ServerPropertyPin : public ServerPropertyBinary {
 public:
  static constexpr int kRecordBytes = 20;
  static constexpr std::uint32_t kRecordType = 3;
  // What getPIN hands out for a PIN that is stored but cannot be read; set
  // refuses it.
  static constexpr std::uint32_t kUnknownPin = 0xFFFFFFFFu;
  explicit ServerPropertyPin(mapi::ULONG tag);
  // 0 for no record; kUnknownPin for a record of a type outside 1..5 or a
  // value stored in another type or size.
  int getPIN(std::uint32_t* out) const;
  // kUnknownPin: 1 and nothing changes; 0 empties the value.
  int set(std::uint32_t pin);
  int set(const std::uint8_t* data, int length);

 protected:
  [[nodiscard]] mapi::ULONG readTag() const override;
  bool takeStored(const mapi::SPropValue& value) override;
  void takeDefault() override;
  void keepValue() override;
  void restoreValue() override;

 private:
  bool _unknown = false;
  bool _keptUnknown = false;
};

// The key record: 72 bytes, little-endian {type, text[32] with its NUL,
// key length, key bytes[32]}.
class ServerPropertyKey : public ServerPropertyBinary {
 public:
  static constexpr int kRecordBytes = 72;
  static constexpr int kTextBytes = 32;
  explicit ServerPropertyKey(mapi::ULONG tag) : ServerPropertyBinary(tag, {}, true) {}
  // A record that is not whole, whose key length does not fit its type or
  // whose text is no well-formed key text reaches out as a cleared key.
  int get(kvn::EncryptKey* out) const;
  // An empty key text empties the value; a text of 32 characters or more
  // does not fit the record and is refused with 5.
  int set(const kvn::EncryptKey* key);
  using ServerPropertyBinary::set;
};

}  // namespace qvexch
