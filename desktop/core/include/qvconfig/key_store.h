// The key store: the user's triple-DES and AES keys as the mail system keeps
// them (previous, current and pending of each kind), the choice of the kind
// to use, and the making, promotion and commit of a new key.
//
// Key texts read "0+G+<n>" with n the key's sequence number in base 36
// (lower case). Key bytes never reach the log; key descriptions name the
// kind and the key text only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kvn/device_capabilities.h"
#include "kvn/encrypt_key.h"
#include "kvn/server_call_table.h"

namespace qvconfig {

// Key status by the preferred kind.
inline constexpr int kKeyStatusNone = 0;
inline constexpr int kKeyStatusPending = 1;
inline constexpr int kKeyStatusFresh = 2;    // committed less than a day ago
inline constexpr int kKeyStatusCurrent = 3;  // less than 31 days
inline constexpr int kKeyStatusExpired = 4;

inline constexpr std::uint32_t kKeyFreshSeconds = 86400;
inline constexpr std::uint32_t kKeyExpirySeconds = 2678400;

// The key-text check is shared with the server plug-ins.
using kvn::parseKeyTextNumber;

// "EncryptKey:  type=3DES  id=<text>", "... type=AES  id=<text>" or
// "EncryptKey:  type=NOT SET".
[[nodiscard]] std::string describeKey(const kvn::EncryptKey& key);

// n in base 36 with lower-case letters.
[[nodiscard]] std::string toBase36(unsigned n);

// The digest of the outside crypto library over the second range followed by
// the first. The output size, or 0: outputs below 20 bytes are refused, and
// without the library (nothing in this system loads it) every call fails.
std::size_t digestWithCryptoEngine(const std::uint8_t* first, std::size_t firstCount, std::uint8_t* output,
                                   std::size_t outputSize, const std::uint8_t* second,
                                   std::size_t secondCount);

class KeyManager {
 public:
  static constexpr int kPreferenceNone = 0;
  static constexpr int kPreferenceTripleDes = 1;
  static constexpr int kPreferenceAes = 2;

  // The process-wide store, made (and its keys loaded) on the first call;
  // later calls return it unchanged.
  static KeyManager* create(const kvn::ServerCallTable& server);
  // Null before create.
  static KeyManager* instance();
  // Drops the process-wide store (tests and shutdown).
  static void destroy();

  explicit KeyManager(const kvn::ServerCallTable& server);
  KeyManager(const KeyManager&) = delete;
  KeyManager& operator=(const KeyManager&) = delete;
  ~KeyManager();

  // Clears the keys, the date and flags, preference triple-DES, reads the six
  // keys and the key date from the server (slot 13). False when the slot
  // fails. Also after a commit the server did not keep (nothing kept may
  // pass for stored).
  bool loadKeys();
  // Reads the keys again, keeping the kind chosen: after a new key that the
  // mail server dropped without storing it, nothing but what the server
  // holds stays pending. False when the slot fails.
  bool reloadStoredKeys();
  // Picks the kind from the server settings (slot 45) and the device's key
  // algorithms (item 6 of its raw capabilities). False without settings.
  bool chooseKeyAlgorithm(const kvn::DeviceCapabilities& device);
  [[nodiscard]] bool isAlgorithmSupported() const { return _algorithmSupported; }
  [[nodiscard]] int getKeyStatus() const { return _keyStatus; }
  [[nodiscard]] int preference() const { return _preference; }
  // The valid pending key of the preferred kind, else its current key;
  // empty for another preference.
  void getKeyToInject(kvn::EncryptKey& out) const;
  // Makes a pending key from at most 32 bytes of fresh key material; the
  // store's copy of the material is wiped before and after.
  void setNewKey(const std::uint8_t* bytes, std::size_t count);
  void makePendingKey(bool make);
  // After the device confirmed the desktop data: pending becomes current.
  void promotePendingKey();
  // Writes promoted keys (slot 12) or a new pending key (slot 11). False when
  // the slot fails: the state stays pending so that a later commit retries.
  [[nodiscard]] bool commitKeys();

  // Read access for the pages and tests.
  [[nodiscard]] const kvn::EncryptKey& pendingKey(int kind) const;
  [[nodiscard]] const kvn::EncryptKey& currentKey(int kind) const;
  [[nodiscard]] const kvn::EncryptKey& previousKey(int kind) const;
  [[nodiscard]] std::int64_t keyDate() const { return _keyDate; }
  [[nodiscard]] bool pendingPresent() const { return _pendingPresent; }

 private:
  struct KeySet {
    kvn::EncryptKey pending;
    kvn::EncryptKey current;
    kvn::EncryptKey previous;
  };
  [[nodiscard]] KeySet* preferredSet();
  [[nodiscard]] const KeySet* preferredSet() const;
  [[nodiscard]] const KeySet& setOf(int kind) const;
  void computeKeyStatus();

  int _preference = kPreferenceTripleDes;
  KeySet _aes;
  KeySet _tripleDes;
  std::uint8_t _newKeyMaterial[32] = {};
  std::int64_t _keyDate = 0;
  kvn::ServerCallTable _server;
  bool _pendingPresent = false;
  bool _pendingMade = false;
  bool _keysPromoted = false;
  int _keyStatus = kKeyStatusNone;
  bool _algorithmSupported = false;
};

}  // namespace qvconfig
