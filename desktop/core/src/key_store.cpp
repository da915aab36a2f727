/*
 * Keeps the station's encryption keys in one KeyManager, made by create() and reached through
 * instance(). It holds a 3DES set and an AES set, each with pending, current and previous keys,
 * read from and written back through slots in the server call table. chooseKeyAlgorithm() picks
 * the preferred set from the server settings and the device's tag data, setNewKey() turns fresh
 * material into a pending key for that set, promotePendingKey() rotates pending into current and
 * current into previous, and commitKeys() stores the outcome. computeKeyStatus() rates the
 * preferred set after each step, from whether a pending key exists and how old the stored keys
 * are.
 */
#include "qvconfig/key_store.h"

#include <climits>
#include <cstring>

#include "kvn/server_settings.h"
#include "kvn/tag_store.h"
#include "qvconfig/secure_bytes.h"
#include "qvlog/Log.h"
#include "win/clock.h"
#include "win/types.h"

namespace qvconfig {
namespace {

std::unique_ptr<KeyManager> gInstance;

// Key bytes per type: 16 for 3DES, 32 for AES, 0 for anything else.
std::uint32_t keyLengthOf(std::uint32_t type) {
  return type == kvn::EncryptKey::kTripleDes ? 16 : type == kvn::EncryptKey::kAes ? 32 : 0;
}

// Text callback for getRoutingInfo. The context must be a std::string, which receives the text, or
// an empty string when the text is null.
int copyRoutingText(void* context, const char* text) {
  auto* out = static_cast<std::string*>(context);
  if (out == nullptr) return -1;
  *out = text != nullptr ? text : "";
  return 0;
}

// A key counts as valid when parseKeyTextNumber() accepts it; the sequence number is not wanted
// here.
bool isValid(const kvn::EncryptKey& key) { return parseKeyTextNumber(&key, nullptr); }

// The outside crypto library's module; nothing in this system loads it.
win::HMODULE gCryptoEngine = nullptr;

}  // namespace

std::string describeKey(const kvn::EncryptKey& key) {
  switch (key.getType()) {
    case kvn::EncryptKey::kTripleDes:
      return "EncryptKey:  type=3DES  id=" + key.text();
    case kvn::EncryptKey::kAes:
      return "EncryptKey:  type=AES  id=" + key.text();
    default:
      return "EncryptKey:  type=NOT SET";
  }
}

// Writes lower-case base 36 with the most significant digit first; the do-while makes 0 give "0".
// Example: 37 is 1*36 + 1, giving "11".
std::string toBase36(unsigned n) {
  std::string digits;
  do {
    const unsigned d = n % 36;
    digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10)));
    n /= 36;
  } while (n != 0);
  return digits;
}

std::size_t digestWithCryptoEngine(const std::uint8_t* first, std::size_t firstCount, std::uint8_t* output,
                                   std::size_t outputSize, const std::uint8_t* second,
                                   std::size_t secondCount) {
  if (outputSize < 20) return 0;
  if (gCryptoEngine == nullptr) {
    Log(qvlog::kLogError, "ZK.dll is not initialized. Please call ZK::Initialize.");
    return 0;
  }
  Log(qvlog::kLogError, "Function %s not found in ZK.dll.", "SHA1_DigestMessage");
  return 0;
}

// --- KeyManager -------------------------------------------------------------

KeyManager* KeyManager::create(const kvn::ServerCallTable& server) {
  // Only the first call builds the manager and loads its keys. Later calls ignore server and
  // return the existing manager. The loadKeys() result is not checked.
  if (!gInstance) {
    gInstance = std::make_unique<KeyManager>(server);
    gInstance->loadKeys();
  }
  return gInstance.get();
}

KeyManager* KeyManager::instance() { return gInstance.get(); }

// After this, instance() returns null until create() is called again.
void KeyManager::destroy() { gInstance.reset(); }

KeyManager::KeyManager(const kvn::ServerCallTable& server) : _server(server) {}

// setNewKey() already wipes _newKeyMaterial before and after use; it is wiped here as well.
KeyManager::~KeyManager() { secureWipe(_newKeyMaterial, sizeof _newKeyMaterial); }

// Any preference other than 3DES or AES, such as kPreferenceNone, has no set.
KeyManager::KeySet* KeyManager::preferredSet() {
  return _preference == kPreferenceTripleDes ? &_tripleDes : _preference == kPreferenceAes ? &_aes : nullptr;
}

const KeyManager::KeySet* KeyManager::preferredSet() const {
  return _preference == kPreferenceTripleDes ? &_tripleDes : _preference == kPreferenceAes ? &_aes : nullptr;
}

// Unlike preferredSet(), every kind other than AES maps to the 3DES set, so the three accessors
// below always return a key.
const KeyManager::KeySet& KeyManager::setOf(int kind) const {
  return kind == kPreferenceAes ? _aes : _tripleDes;
}

const kvn::EncryptKey& KeyManager::pendingKey(int kind) const { return setOf(kind).pending; }
const kvn::EncryptKey& KeyManager::currentKey(int kind) const { return setOf(kind).current; }
const kvn::EncryptKey& KeyManager::previousKey(int kind) const { return setOf(kind).previous; }

// Starts from a blank state each time: flags down, preference back to 3DES and all six keys
// cleared, so a missing slot or a failed call leaves no keys at all. Returns true only when
// getKeys answers kSlotOk.
bool KeyManager::loadKeys() {
  _keyDate = 0;
  _pendingPresent = _pendingMade = _keysPromoted = false;
  _algorithmSupported = false;
  _preference = kPreferenceTripleDes;
  // A reload keeps nothing the server did not hand out: a key it cannot
  // read is no key.
  for (KeySet* set : {&_tripleDes, &_aes}) {
    set->pending.clear();
    set->current.clear();
    set->previous.clear();
  }
  if (_server.getKeys == nullptr) return false;
  const int result = _server.getKeys(&_tripleDes.previous, &_tripleDes.current, &_tripleDes.pending,
                                     &_aes.previous, &_aes.current, &_aes.pending, &_keyDate);
  if (result != kvn::kSlotOk) {
    Log(qvlog::kLogFailure, "LM_5090\tQVServer key slot %s failed. Error code: %d", "getKeys", result);
    return false;
  }
  return true;
}

// loadKeys() resets the preference and the support flag, so both are saved and put back. Pending
// presence and status are then recomputed for the restored preference. The return value says
// whether the load worked, but the state is refreshed either way.
bool KeyManager::reloadStoredKeys() {
  const int preference = _preference;
  const bool supported = _algorithmSupported;
  const bool loaded = loadKeys();
  _preference = preference;
  _algorithmSupported = supported;
  const KeySet* set = preferredSet();
  _pendingPresent = set != nullptr && isValid(set->pending);
  computeKeyStatus();
  return loaded;
}

// Starts from 3DES, not supported. item6 is true only when the device data parses and lists its
// key algorithms. Without server settings it returns false with those defaults and without
// recomputing the status.
bool KeyManager::chooseKeyAlgorithm(const kvn::DeviceCapabilities& device) {
  _preference = kPreferenceTripleDes;
  _algorithmSupported = false;
  TagStore tags;
  const std::uint8_t* raw = nullptr;
  std::uint32_t rawCount = 0;
  device.getRawData(&raw, &rawCount);
  const bool item6 = tags.load(raw, static_cast<int>(rawCount)) && tags.hasItem(TagStore::kItemKeyAlgorithms);

  kvn::ServerSettings* settings = nullptr;
  if (_server.getServerSettings == nullptr || _server.getServerSettings(&settings) != kvn::kSlotOk ||
      settings == nullptr)
    return false;

  // A server that lists no algorithms accepts the 3DES default.
  if (settings->_cryptoAlgorithmCount == 0) {
    _algorithmSupported = true;
  } else {
    std::int32_t best = -1;
    // Capped at kMaxCryptoAlgorithms so the loop stays inside _cryptoAlgorithms.
    const std::uint32_t count = settings->_cryptoAlgorithmCount < kvn::ServerSettings::kMaxCryptoAlgorithms
                                    ? settings->_cryptoAlgorithmCount
                                    : kvn::ServerSettings::kMaxCryptoAlgorithms;
    for (std::uint32_t i = 0; i < count; ++i) {
      const kvn::CryptoAlgorithm& algorithm = settings->_cryptoAlgorithms[i];
      // An entry whose preference does not beat the best taken so far is skipped, so on a tie the
      // earlier entry wins. An entry is taken only if its id is 1 or 2 and the device lists it.
      // For example, entries {id 1, preference 3} and {id 2, preference 7} with a device
      // supporting both end on AES.
      if (algorithm.preference <= best) continue;
      const int kind = algorithm.id == 1   ? kPreferenceTripleDes
                       : algorithm.id == 2 ? kPreferenceAes
                                           : kPreferenceNone;
      if (item6 && kind != kPreferenceNone && tags.isAlgorithmSupported(kind)) {
        _preference = static_cast<int>(algorithm.id);
        best = algorithm.preference;
      }
      // Support is set when this entry's kind matches the preference as it stands after the entry,
      // whether it was just taken or was already in place.
      if (kind == _preference) _algorithmSupported = true;
    }
  }
  const KeySet* set = preferredSet();
  _pendingPresent = set != nullptr && isValid(set->pending);
  computeKeyStatus();
  Log(qvlog::kLogInfo, "LM_5019\tThe encryption key preference has been set to (NONE=0,3DES=1,AES=2) %d",
      _preference);
  return true;
}

// A pending key outranks age. With only a current key, age is the seconds since _keyDate, cast to
// 32 bits; a _keyDate later than the clock wraps to a large value and rates as expired. If neither
// key has text, the status stays kKeyStatusNone.
void KeyManager::computeKeyStatus() {
  _keyStatus = kKeyStatusNone;
  const KeySet* set = preferredSet();
  if (set == nullptr) return;
  if (!set->pending.text().empty()) {
    _keyStatus = kKeyStatusPending;
  } else if (!set->current.text().empty()) {
    const auto age = static_cast<std::uint32_t>(win::time64() - _keyDate);
    _keyStatus = age < kKeyFreshSeconds    ? kKeyStatusFresh
                 : age < kKeyExpirySeconds ? kKeyStatusCurrent
                                           : kKeyStatusExpired;
  }
}

// Prefers a valid pending key, otherwise the current one, which may be empty or invalid. Both
// outcomes are logged with the key's description.
void KeyManager::getKeyToInject(kvn::EncryptKey& out) const {
  out.clear();
  if (const KeySet* set = preferredSet()) out = isValid(set->pending) ? set->pending : set->current;
  if (isValid(out)) {
    Log(qvlog::kLogInfo, "LM_5030\tInjecting key %s", describeKey(out).c_str());
  } else {
    Log(qvlog::kLogInfo,
        "LM_5029\tInjection key was asked for, but was not set.  Expected Key type: %d, keyValue: %s",
        _preference, describeKey(out).c_str());
  }
}

// Copies at most sizeof _newKeyMaterial bytes, and a null or short input leaves the rest zero. The
// material is wiped again once the pending key is made, so it lives only for this call.
void KeyManager::setNewKey(const std::uint8_t* bytes, std::size_t count) {
  secureWipe(_newKeyMaterial, sizeof _newKeyMaterial);
  if (bytes != nullptr)
    std::memcpy(_newKeyMaterial, bytes, count < sizeof _newKeyMaterial ? count : sizeof _newKeyMaterial);
  makePendingKey(true);
  secureWipe(_newKeyMaterial, sizeof _newKeyMaterial);
}

// With make false this only does the cleanup below. Otherwise the preferred set's pending key gets
// the preferred type, a text numbered one past the current key's, and the first 16 or 32 bytes of
// _newKeyMaterial.
void KeyManager::makePendingKey(bool make) {
  KeySet* set = preferredSet();
  if (set == nullptr) return;
  const std::uint32_t type =
      _preference == kPreferenceTripleDes ? kvn::EncryptKey::kTripleDes : kvn::EncryptKey::kAes;
  const std::uint32_t length = keyLengthOf(type);

  // A current key that is not valid is dropped together with the previous key, unless a valid
  // pending key exists and the previous key is invalid.
  if (!isValid(set->current) && (!isValid(set->pending) || isValid(set->previous))) {
    Log(qvlog::kLogInfo, "LM_5025\tClearing current and previous key");
    set->current.clear();
    set->previous.clear();
  }
  if (!make) return;
  set->pending.setType(type);

  int sequence = 0;
  // An unreadable current key makes the new key number 1.
  if (!parseKeyTextNumber(&set->current, &sequence)) sequence = 0;
  // The routing text would feed a digest part of the key text; the crypto
  // library that makes it is never present, so the text has none.
  std::string routing;
  if (_server.getRoutingInfo != nullptr) _server.getRoutingInfo(&copyRoutingText, &routing);
  std::uint8_t digest[4] = {};
  digestWithCryptoEngine(reinterpret_cast<const std::uint8_t*>(routing.data()), routing.size(), digest,
                         sizeof digest, nullptr, 0);
  // Example: a current key numbered 35 gives 36, written "10" in base 36, so the text is "0+G+10".
  const std::string text = "0+G+" + toBase36(static_cast<unsigned>(sequence) + 1);

  set->pending.setText(text.c_str());
  std::uint8_t material[32];
  std::memcpy(material, _newKeyMaterial, length);
  set->pending.setKey(length, material);
  secureWipe(material, sizeof material);

  Log(qvlog::kLogInfo, "LM_5026\tPending Key Set to %s", describeKey(set->pending).c_str());
  _pendingPresent = true;
  _pendingMade = true;
}

// Changes no keys unless a pending key was recorded. The set that is not preferred is emptied;
// with no preferred set, that is the AES set. A valid pending key becomes current and pushes a
// valid current key to previous; an invalid current key leaves the previous key in place.
// _keysPromoted makes the next commitKeys() write every key.
void KeyManager::promotePendingKey() {
  if (_pendingPresent) {
    KeySet* set = preferredSet();
    KeySet& other = set == &_aes ? _tripleDes : _aes;
    other.pending.clear();
    other.current.clear();
    other.previous.clear();
    if (set != nullptr) {
      if (isValid(set->pending)) {
        if (isValid(set->current)) set->previous = set->current;
        set->current = set->pending;
      }
      set->pending.clear();
    }
    _pendingPresent = false;
    _keysPromoted = true;
  }
  computeKeyStatus();
}

// After a promotion it writes all six keys with the current time, which becomes _keyDate. A
// pending key made without promotion is sent alone through setPendingKey. On a failed or missing
// slot it returns false with the flags still set, so a later call tries again. With neither flag
// set it only recomputes the status and returns true.
bool KeyManager::commitKeys() {
  if (_keysPromoted) {
    const std::int64_t date = win::time64();
    const int result = _server.setKeys == nullptr
                           ? -1
                           : _server.setKeys(&_tripleDes.previous, &_tripleDes.current, &_tripleDes.pending,
                                             &_aes.previous, &_aes.current, &_aes.pending, &date);
    if (result != kvn::kSlotOk) {
      Log(qvlog::kLogFailure, "LM_5090\tQVServer key slot %s failed. Error code: %d", "setKeys", result);
      return false;
    }
    _keyDate = date;
    Log(qvlog::kLogInfo, "LM_5028\tCommiting keys type::>%s ::previous::> %s ::current::> %s ::pending::> %s",
        "3DES", describeKey(_tripleDes.previous).c_str(), describeKey(_tripleDes.current).c_str(),
        describeKey(_tripleDes.pending).c_str());
    Log(qvlog::kLogInfo, "LM_5028\tCommiting keys type::>%s ::previous::> %s ::current::> %s ::pending::> %s",
        "AES ", describeKey(_aes.previous).c_str(), describeKey(_aes.current).c_str(),
        describeKey(_aes.pending).c_str());
    _pendingPresent = false;
  } else if (_pendingMade) {
    const KeySet* set = preferredSet();
    const int result =
        set == nullptr || _server.setPendingKey == nullptr ? -1 : _server.setPendingKey(&set->pending);
    if (result != kvn::kSlotOk) {
      Log(qvlog::kLogFailure, "LM_5090\tQVServer key slot %s failed. Error code: %d", "setPendingKey",
          result);
      return false;
    }
  }
  computeKeyStatus();
  _keysPromoted = false;
  _pendingMade = false;
  return true;
}

}  // namespace qvconfig
