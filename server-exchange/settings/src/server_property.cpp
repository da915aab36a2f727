/*
 * Keeps each server setting as an in-memory value tied to one MAPI property tag, and moves it
 * between that value and a message's stored property. refresh reads the property through readTag
 * and hands it to the subclass's takeStored; when the property is absent or rejected it falls back
 * to takeDefault. commit writes storedValue, but only while the setting is dirty. keepAsStored and
 * discardChange snapshot and restore the shared flags, and through keepValue and restoreValue the
 * value as well. The text, integer, Boolean, FILETIME and byte types each supply takeStored,
 * storedValue and three log lines, and PIN and key records are built on the byte form.
 */
#include "qvexch/server_property.h"

#include <cstring>
#include <new>

#include "kvn/byte_order.h"
#include "kvn/encrypt_key.h"
#include "kvn/hex.h"
#include "kvn/text_convert.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/results.h"
#include "qvlog/Log.h"

namespace qvexch {

using namespace mapi;

namespace {

// Accepts an empty PIN or exactly one whole record. With length 0 the data pointer is not looked
// at, so nullptr passes.
bool pinRecordCheck(const std::uint8_t* data, int length) {
  return length == 0 || (data != nullptr && length == ServerPropertyPin::kRecordBytes);
}

}  // namespace

// ---- common life ----

int ServerProperty::refresh(IMessage* message) {
  // Returns kOk both when the stored value is taken and when the default is. Only a null message,
  // an unreadable store or an out-of-memory copy fail.
  if (message == nullptr) return kMissingArgument;
  MapiBuffer<SPropValue> value;
  const HRESULT hr = HrGetOneProp(message, readTag(), value.out());
  // Only a missing property takes the default: a store that cannot be read
  // is a failure.
  if (FAILED(hr) && hr != MAPI_E_NOT_FOUND) return mapiFailure(hr);
  // A setting that reads its property in any type judges each type itself.
  if (SUCCEEDED(hr) && value && (value->ulPropTag == _tag || readTag() != _tag)) {
    try {
      // When takeStored returns false, control falls through to the default branch, just as for a
      // missing property. Success clears the change flags and snapshots this as the stored state,
      // so a later discardChange comes back here.
      if (takeStored(*value.get())) {
        _dirty = false;
        _changed = false;
        _missingAtRead = false;
        keepAsStored();
        logRefreshed();
        return kOk;
      }
    } catch (const std::bad_alloc&) {
      return kMapiFailure;
    }
  }
  // The error text is captured before takeDefault and keepAsStored run, and is logged with hr.
  const std::string text = lastErrorText();
  _isDefault = true;
  takeDefault();
  // A setting whose default must reach the store starts dirty, so the next commit writes it. The
  // table in the tests lists which settings do.
  _dirty = _dirtyWhenDefault;
  _changed = false;
  // Commit uses this to re-read a property that was missing. After a failed read of another kind,
  // or a rejected value, it stays false and commit writes the default without checking.
  _missingAtRead = hr == MAPI_E_NOT_FOUND;
  keepAsStored();
  logDefaulted(hr, text);
  return kOk;
}

int ServerProperty::commit(IMessage* message, bool* wrote) {
  // wrote reports whether HrSetOneProp ran and succeeded. It is cleared first so that every early
  // return leaves it false.
  if (wrote != nullptr) *wrote = false;
  if (message == nullptr) return kMissingArgument;
  // A clean setting is never written; refresh and markSaved leave it clean unless its default must
  // be stored.
  if (!_dirty) return kOk;
  if (_missingAtRead && !_changed) {
    // Only the default this session took for a missing property waits: a
    // value another program stored since the read is kept.
    MapiBuffer<SPropValue> stored;
    const HRESULT found = HrGetOneProp(message, readTag(), stored.out());
    if (FAILED(found) && found != MAPI_E_NOT_FOUND) return mapiFailure(found);
    // This uses the same acceptance test as refresh, so a value of the wrong type still counts as
    // absent and the default is written over it.
    if (SUCCEEDED(found) && stored && (stored->ulPropTag == _tag || readTag() != _tag)) return kOk;
  }
  // For text and bytes, the pointers in this value refer to the setting's own buffers, so the
  // setting must not change before HrSetOneProp returns.
  const SPropValue value = storedValue();
  const HRESULT hr = HrSetOneProp(message, &value);
  logCommitted();
  if (FAILED(hr)) return mapiFailure(hr);
  // commit leaves the flags as they are. markSaved is what clears them and takes the current value
  // as the stored one.
  if (wrote != nullptr) *wrote = true;
  return kOk;
}

// Takes the current value as what the store holds: the setting is no longer default or dirty, and
// the snapshot moves to it.
void ServerProperty::markSaved() {
  _isDefault = false;
  _dirty = false;
  _changed = false;
  _missingAtRead = false;
  keepAsStored();
}

// _kept holds the four flags as of the last read, save or reset. keepValue lets each subclass keep
// its own value beside them.
void ServerProperty::keepAsStored() {
  _kept = {_isDefault, _dirty, _changed, _missingAtRead};
  keepValue();
}

// Undoes every change since the last snapshot, value and flags together, so a discarded edit is
// dirty again only if the setting was dirty before it.
void ServerProperty::discardChange() {
  _isDefault = _kept.isDefault;
  _dirty = _kept.dirty;
  _changed = _kept.changed;
  _missingAtRead = _kept.missingAtRead;
  restoreValue();
}

// Works like the default branch of refresh, but with _missingAtRead false, so a later commit
// writes the default without re-reading the store.
void ServerProperty::resetToDefault() {
  _isDefault = true;
  _dirty = _dirtyWhenDefault;
  _changed = false;
  _missingAtRead = false;
  takeDefault();
  keepAsStored();
}

// ---- text ----

int ServerPropertyString::set(const char* text) {
  // A null text is treated as empty.
  if (text == nullptr) text = "";
  // A refused text leaves every flag and the value as they were.
  if (_check != nullptr && !_check(text)) return kRefused;
  // This branch applies only after a lossy read, once the text has been changed: _keptWhole still
  // holds the UTF-16 original while _whole is gone. Setting the handed-out '?' form again restores
  // the original through discardChange instead of storing the '?' text.
  if (_keptWhole && !_whole && _keptValue && *_keptValue == text) {
    // The form handed out for the stored text: the store keeps what it holds.
    discardChange();
    return kOk;
  }
  // leaveDefault runs even when the text is unchanged: in the tests, set("") on an empty default
  // makes the setting dirty.
  leaveDefault();
  if (std::strcmp(text, value()) == 0) return kOk;
  try {
    _value = std::string(text);
  } catch (const std::bad_alloc&) {
    return kMapiFailure;
  }
  // A new text drops the UTF-16 original, so commit writes this text under _tag.
  _whole.reset();
  markChanged();
  return kOk;
}

int ServerPropertyString::copyFrom(const ServerPropertyString& other) {
  // A lossy value is copied whole, the UTF-16 original together with its '?' form, so the copy
  // writes the same stored text.
  if (!other._whole) return set(other.value());
  leaveDefault();
  // Equal originals mean the same value, so nothing is marked changed.
  if (_whole == other._whole) return kOk;
  try {
    _value = other._value;
    _whole = other._whole;
  } catch (const std::bad_alloc&) {
    return kMapiFailure;
  }
  markChanged();
  return kOk;
}

// Returns true once for a given text: when a text containing '?' that differs from the stored form
// is offered over a lossy stored value. The same text offered again returns false, so a second
// attempt goes through.
bool ServerPropertyString::refusesShownLoss(const char* text) {
  if (text == nullptr || !_keptWhole || !_keptValue) return false;
  if (*_keptValue == text || std::strchr(text, '?') == nullptr) return false;
  // Set again after the refusal: the user was told what the '?' handed out stand for.
  if (_refused == text) return false;
  _refused = text;
  return true;
}

int ServerPropertyString::getViaCallback(kvn::TextCallback cb, void* ctx) const {
  if (cb == nullptr) return kMissingArgument;
  return cb(ctx, value());
}

void ServerPropertyString::resetToDefault() {
  ServerProperty::resetToDefault();
  _default.clear();
}

// Text is always read as PT_UNICODE, whatever type _tag names, so takeStored can see characters
// the multibyte form cannot hold.
ULONG ServerPropertyString::readTag() const { return PROP_TAG(PT_UNICODE, PROP_ID(_tag)); }

bool ServerPropertyString::takeStored(const SPropValue& value) {
  if (PROP_TYPE(value.ulPropTag) != PT_UNICODE) return false;
  const char16_t* stored = value.Value.lpszW != nullptr ? value.Value.lpszW : u"";
  std::string text;
  bool lost = false;
  // lost is set when some character had no multibyte form.
  if (!kvn::wideToMultiByte(stored, -1, text, 0, &lost)) return false;
  if (_check != nullptr && !_check(text.c_str())) return false;
  // Both originals are cleared before set so its restore branch cannot fire during a read. _whole
  // is filled only afterwards, because set clears it.
  _whole.reset();
  _keptWhole.reset();
  if (set(text.c_str()) != kOk) return false;
  if (lost) _whole = std::u16string(stored);
  return true;
}

SPropValue ServerPropertyString::storedValue() const {
  SPropValue v;
  // For the tags in the tests, _tag's type is PT_STRING8, so the Unicode tag is built here from
  // the property id.
  if (_whole) {
    // Written as stored, never in the form with '?'.
    v.ulPropTag = PROP_TAG(PT_UNICODE, PROP_ID(_tag));
    v.Value.lpszW = const_cast<char16_t*>(_whole->c_str());
    return v;
  }
  v.ulPropTag = _tag;
  v.Value.lpszA = const_cast<char*>(value());
  return v;
}

void ServerPropertyString::logRefreshed() const {
  Log(qvlog::kLogInfo, "LM_0307\tEnd of ServerPropertyString::refresh.\tvalue: %s", value());
}
void ServerPropertyString::logDefaulted(HRESULT hr, const std::string& text) const {
  Log(qvlog::kLogFailure,
      "LM_2043\tError refreshing ServerPropertyString... setting defaults.\thRresult: %d\tError message: %s",
      static_cast<int>(hr), text.c_str());
}
void ServerPropertyString::logCommitted() const {
  Log(qvlog::kLogInfo, "LM_0396\tText setting written.\ttag: 0x%08X", static_cast<unsigned>(_tag));
}

// ---- integer ----

int ServerPropertyInteger::get(std::uint32_t* out) const {
  if (out == nullptr) return kMissingArgument;
  *out = _value;
  return kOk;
}

int ServerPropertyInteger::set(std::uint32_t value) {
  leaveDefault();
  // Setting an equal value still leaves the default; only a different value calls markChanged.
  if (value == _value) return kOk;
  _value = value;
  markChanged();
  return kOk;
}

void ServerPropertyInteger::resetToDefault() { ServerProperty::resetToDefault(); }

bool ServerPropertyInteger::takeStored(const SPropValue& value) {
  // The stored LONG is reinterpreted as unsigned, so a stored -1 reads as 4294967295.
  return set(static_cast<std::uint32_t>(value.Value.l)) == kOk;
}

SPropValue ServerPropertyInteger::storedValue() const {
  SPropValue v;
  v.ulPropTag = _tag;
  // The reverse cast stores 4294967295 as -1, so a read followed by a write keeps the bits.
  v.Value.l = static_cast<LONG>(_value);
  return v;
}

void ServerPropertyInteger::logRefreshed() const {
  Log(qvlog::kLogInfo, "LM_0306\tEnd of ServerPropertyInteger::refresh.\tvalue: %u", _value);
}
void ServerPropertyInteger::logDefaulted(HRESULT hr, const std::string& text) const {
  Log(qvlog::kLogFailure,
      "LM_2042\tError refreshing ServerPropertyInteger... setting defaults.\thRresult: %d\tError message: %s",
      static_cast<int>(hr), text.c_str());
}
void ServerPropertyInteger::logCommitted() const {
  Log(qvlog::kLogInfo, "LM_0395\tValue has changed. New value: %d", static_cast<int>(_value));
}

// ---- Boolean ----

int ServerPropertyBoolean::get(bool* out) const {
  if (out == nullptr) return kMissingArgument;
  *out = _value;
  return kOk;
}

int ServerPropertyBoolean::set(bool value) {
  leaveDefault();
  if (value == _value) return kOk;
  _value = value;
  markChanged();
  return kOk;
}

void ServerPropertyBoolean::resetToDefault() { ServerProperty::resetToDefault(); }

bool ServerPropertyBoolean::takeStored(const SPropValue& value) {
  // Any nonzero stored value counts as true. With _inverted the setting is the opposite of the
  // stored flag, so a stored 0 reads as true.
  const bool stored = value.Value.l != 0;
  return set(_inverted ? !stored : stored) == kOk;
}

SPropValue ServerPropertyBoolean::storedValue() const {
  SPropValue v;
  v.ulPropTag = _tag;
  // Written as 1 or 0 and inverted back the same way, so a read followed by a write keeps the
  // stored sense.
  v.Value.l = (_inverted ? !_value : _value) ? 1 : 0;
  return v;
}

void ServerPropertyBoolean::logRefreshed() const {
  // Logs the stored form, after inversion, not _value.
  Log(qvlog::kLogInfo, "LM_0303\tEnd of ServerPropertyBoolean::refresh.\tvalue: %d",
      static_cast<int>(storedValue().Value.l));
}
void ServerPropertyBoolean::logDefaulted(HRESULT hr, const std::string& text) const {
  Log(qvlog::kLogFailure,
      "LM_2039\tError refreshing ServerPropertyBoolean... setting defaults.\thRresult: %d\tError message: %s",
      static_cast<int>(hr), text.c_str());
}
void ServerPropertyBoolean::logCommitted() const {
  Log(qvlog::kLogInfo, "LM_0392\tSetting has been changed. New value: %d",
      static_cast<int>(storedValue().Value.l));
}

// ---- FILETIME ----

int ServerPropertyFileTime::get(win::FILETIME* out) const {
  if (out == nullptr) return kMissingArgument;
  *out = _value;
  return kOk;
}

int ServerPropertyFileTime::set(const win::FILETIME* value) {
  if (value == nullptr) return kMissingArgument;
  leaveDefault();
  // Two times are equal only when both halves match.
  if (value->dwLowDateTime == _value.dwLowDateTime && value->dwHighDateTime == _value.dwHighDateTime)
    return kOk;
  _value = *value;
  markChanged();
  return kOk;
}

void ServerPropertyFileTime::resetToDefault() { ServerProperty::resetToDefault(); }

bool ServerPropertyFileTime::takeStored(const SPropValue& value) { return set(&value.Value.ft) == kOk; }

SPropValue ServerPropertyFileTime::storedValue() const {
  SPropValue v;
  v.ulPropTag = _tag;
  v.Value.ft = _value;
  return v;
}

void ServerPropertyFileTime::logRefreshed() const {
  Log(qvlog::kLogInfo, "LM_0305\tEnd of ServerPropertyFileTime::refresh.\thigh: %d\tlow: %d",
      static_cast<int>(_value.dwHighDateTime), static_cast<int>(_value.dwLowDateTime));
}
void ServerPropertyFileTime::logDefaulted(HRESULT hr, const std::string& text) const {
  Log(qvlog::kLogFailure,
      "LM_2041\tError refreshing ServerPropertyFileTime... setting defaults.\thRresult: %d\tError message: "
      "%s",
      static_cast<int>(hr), text.c_str());
}
void ServerPropertyFileTime::logCommitted() const {
  Log(qvlog::kLogInfo, "LM_0394\tValue has changed. New value: %ld", static_cast<long>(_value.dwLowDateTime));
}

// ---- bytes ----

bool ServerPropertyBinary::accepts(const std::uint8_t* data, int length) const {
  // A custom _check replaces the default rule entirely, including how null data is judged.
  if (_check != nullptr) return _check(data, length);
  return length == 0 || (data != nullptr && length > 0);
}

int ServerPropertyBinary::set(const std::uint8_t* data, int length) {
  // Shape errors return kMissingArgument before any check: a negative length, or null data with a
  // nonzero length.
  if (length < 0 || (data == nullptr && length != 0)) return kMissingArgument;
  if (!accepts(data, length)) return kRefused;
  leaveDefault();
  const std::vector<std::uint8_t>& current = bytes();
  // Same length and bytes means no change. Two empty values compare equal without touching data,
  // which may be null.
  if (static_cast<std::size_t>(length) == current.size() &&
      (length == 0 || std::memcmp(data, current.data(), static_cast<std::size_t>(length)) == 0)) {
    return kOk;
  }
  try {
    // With length 0 and null data this builds an empty vector, replacing a non-empty value.
    _value = std::vector<std::uint8_t>(data, data + length);
  } catch (const std::bad_alloc&) {
    return kMapiFailure;
  }
  markChanged();
  return kOk;
}

int ServerPropertyBinary::decode(kvn::BlobCallback callback, void* ctx) const {
  if (callback == nullptr) return kMissingArgument;
  const std::vector<std::uint8_t>& b = bytes();
  return callback(ctx, b.data(), static_cast<int>(b.size()));
}

void ServerPropertyBinary::resetToDefault() { ServerProperty::resetToDefault(); }

bool ServerPropertyBinary::takeStored(const SPropValue& value) {
  const SBinary& bin = value.Value.bin;
  // set takes an int length, so stored blobs over 0x7FFFFFFF bytes are rejected before the cast.
  if (bin.cb > 0x7FFFFFFFu) return false;
  const int length = static_cast<int>(bin.cb);
  // An empty blob is passed with null data, whatever lpb holds.
  if (!accepts(length == 0 ? nullptr : bin.lpb, length)) return false;
  return set(length == 0 ? nullptr : bin.lpb, length) == kOk;
}

SPropValue ServerPropertyBinary::storedValue() const {
  SPropValue v;
  v.ulPropTag = _tag;
  const std::vector<std::uint8_t>& b = bytes();
  v.Value.bin.cb = static_cast<ULONG>(b.size());
  // The blob points into the vector and stays valid only until the bytes change.
  v.Value.bin.lpb = const_cast<std::uint8_t*>(b.data());
  return v;
}

// Byte settings hold keys, the PIN and the filters: their lines name the
// property and the length, never the bytes.
void ServerPropertyBinary::logRefreshed() const {
  Log(qvlog::kLogInfo, "LM_0302\tEnd of ServerPropertyBinary::refresh.\ttag: 0x%08X\tlength: %d",
      static_cast<unsigned>(_tag), static_cast<int>(bytes().size()));
}
void ServerPropertyBinary::logDefaulted(HRESULT hr, const std::string& text) const {
  Log(qvlog::kLogFailure,
      "LM_2038\tError refreshing ServerPropertyBinary... setting defaults.\thRresult: %d\tError message: %s",
      static_cast<int>(hr), text.c_str());
}
void ServerPropertyBinary::logCommitted() const {
  Log(qvlog::kLogInfo, "LM_0391\tValue has been changed.\ttag: 0x%08X\tlength: %d",
      static_cast<unsigned>(_tag), static_cast<int>(bytes().size()));
}

void ServerPropertyDeviceCapabilities::logRefreshed() const {
  std::string hex;
  // Unlike the other byte settings, this one logs its bytes in hex.
  kvn::bytesToHex(hex, bytes().data(), static_cast<int>(bytes().size()));
  Log(qvlog::kLogInfo, "LM_0304\tEnd of ServerPropertyDeviceCapabilities::refresh.\tvalue: %s\tlength: %d",
      hex.c_str(), static_cast<int>(bytes().size()));
}
void ServerPropertyDeviceCapabilities::logDefaulted(HRESULT hr, const std::string& text) const {
  Log(qvlog::kLogFailure,
      "LM_2040\tError refreshing ServerPropertyDeviceCapabilities... setting defaults.\thRresult: %d\tError "
      "message: %s",
      static_cast<int>(hr), text.c_str());
}
void ServerPropertyDeviceCapabilities::logCommitted() const {
  std::string hex;
  kvn::bytesToHex(hex, bytes().data(), static_cast<int>(bytes().size()));
  Log(qvlog::kLogInfo, "LM_0393\tValue has been changed.\tNew value: %s", hex.c_str());
}

// ---- PIN ----

ServerPropertyPin::ServerPropertyPin(ULONG tag) : ServerPropertyBinary(tag, {}, true, &pinRecordCheck) {}

// PT_UNSPECIFIED makes the read return the property in whatever type it is stored, so takeStored
// also sees PINs of other types.
ULONG ServerPropertyPin::readTag() const { return PROP_TAG(PT_UNSPECIFIED, PROP_ID(_tag)); }

bool ServerPropertyPin::takeStored(const SPropValue& value) {
  _unknown = false;
  // Only a value of exactly _tag's type that passes the record check is read normally.
  if (value.ulPropTag == _tag && ServerPropertyBinary::takeStored(value)) return true;
  // A PIN stored in another type or size names some handheld, just not one
  // this program can read: it is unknown, never absent, and stays as stored.
  ServerPropertyBinary::takeDefault();
  // Returning true makes refresh treat this as a successful read. The setting is then clean, so
  // commit does not overwrite the stored value.
  _isDefault = false;
  _unknown = true;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  Log(qvlog::kLogFailure,
      "LM_0398\tThe stored PIN is not a PIN record; the PIN is unknown.\ttype: 0x%04X\tlength: %d",
      static_cast<unsigned>(type), type == PT_BINARY ? static_cast<int>(value.Value.bin.cb) : -1);
  return true;
}

void ServerPropertyPin::takeDefault() {
  ServerPropertyBinary::takeDefault();
  _unknown = false;
}

void ServerPropertyPin::keepValue() {
  ServerPropertyBinary::keepValue();
  // The unknown flag is snapshotted with the bytes, so discardChange brings it back.
  _keptUnknown = _unknown;
}

void ServerPropertyPin::restoreValue() {
  ServerPropertyBinary::restoreValue();
  _unknown = _keptUnknown;
}

int ServerPropertyPin::getPIN(std::uint32_t* out) const {
  if (out == nullptr) return kMissingArgument;
  // An unknown PIN reads as kUnknownPin, and an empty or short record reads as 0.
  if (_unknown) {
    *out = kUnknownPin;
    return kOk;
  }
  const std::vector<std::uint8_t>& b = bytes();
  if (b.size() < static_cast<std::size_t>(kRecordBytes)) {
    *out = 0;
    return kOk;
  }
  const std::uint32_t type = kvn::readLittleEndian32(b.data());
  *out = type >= 1 && type <= 5 ? kvn::readLittleEndian32(b.data() + 4) : kUnknownPin;
  return kOk;
}

int ServerPropertyPin::set(const std::uint8_t* data, int length) {
  const int result = ServerPropertyBinary::set(data, length);
  // ServerPropertyBinary::set reports no change when the new bytes equal the default ones left in
  // place while unknown, so the change is marked here.
  if (result == kOk && _unknown) {
    // Whatever is set replaces the unreadable value, an empty PIN too.
    _unknown = false;
    markChanged();
  }
  return result;
}

int ServerPropertyPin::set(std::uint32_t pin) {
  // kUnknownPin is refused because its record would read back as unknown; 0 clears the PIN.
  if (pin == kUnknownPin) return kMissingArgument;
  if (pin == 0) return set(nullptr, 0);
  // Layout: the type at 0 and the PIN at 4, both little-endian, with the rest zero. 1234 gives D2
  // 04 00 00 at offset 4.
  std::uint8_t record[kRecordBytes] = {};
  kvn::writeLittleEndian32(record, kRecordType);
  kvn::writeLittleEndian32(record + 4, pin);
  return set(record, kRecordBytes);
}

// ---- keys ----

int ServerPropertyKey::get(kvn::EncryptKey* out) const {
  if (out == nullptr) return kMissingArgument;
  // out is cleared first, so a record that fails any check hands back an empty key with kOk rather
  // than an error.
  out->clear();
  const std::vector<std::uint8_t>& b = bytes();
  if (b.size() != static_cast<std::size_t>(kRecordBytes)) return kOk;
  const std::uint32_t type = kvn::readLittleEndian32(b.data());
  // Layout: the type at 0, the NUL-padded text from 4, the key length at 36 and the key bytes from
  // 40. Triple DES needs 16 bytes and AES needs 32; a record of type AES with 16 bytes comes back
  // cleared.
  const std::uint32_t expected = type == kvn::EncryptKey::kTripleDes ? 16
                                 : type == kvn::EncryptKey::kAes     ? 32
                                                                     : 0;
  const std::uint32_t length = kvn::readLittleEndian32(b.data() + 36);
  if (expected == 0 || length != expected) return kOk;
  // The extra zero byte ends the text even when all kTextBytes are used.
  char text[kTextBytes + 1] = {};
  std::memcpy(text, b.data() + 4, kTextBytes);
  out->setType(type);
  out->setText(text);
  out->setKey(length, b.data() + 40);
  // A text that parseKeyTextNumber rejects clears the whole key.
  if (!kvn::parseKeyTextNumber(out, nullptr)) out->clear();
  return kOk;
}

int ServerPropertyKey::set(const kvn::EncryptKey* key) {
  if (key == nullptr) return kMissingArgument;
  // An empty text clears the stored key.
  if (key->text().empty()) return ServerPropertyBinary::set(nullptr, 0);
  // The text and its NUL must fit in kTextBytes: in the tests, 32 characters are refused.
  if (key->text().size() >= static_cast<std::size_t>(kTextBytes)) return kRefused;
  std::uint8_t record[kRecordBytes] = {};
  kvn::writeLittleEndian32(record, key->getType());
  std::memcpy(record + 4, key->text().c_str(), key->text().size() + 1);
  std::uint32_t length = 0;
  const std::uint8_t* keyBytes = nullptr;
  key->getKey(&length, &keyBytes);
  // An oversized key length is stored as 0, with no key bytes.
  if (length > kvn::EncryptKey::kMaxKeyBytes) length = 0;
  kvn::writeLittleEndian32(record + 36, length);
  if (length > 0) std::memcpy(record + 40, keyBytes, length);
  const int result = ServerPropertyBinary::set(record, kRecordBytes);
  // The record holds key bytes on the stack. Writing through volatile keeps the compiler from
  // dropping the wipe as dead stores.
  volatile std::uint8_t* wipe = record;
  for (int i = 0; i < kRecordBytes; ++i) wipe[i] = 0;
  return result;
}

}  // namespace qvexch
