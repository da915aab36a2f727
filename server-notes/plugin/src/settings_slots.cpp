// The settings slots: thin bodies over the session's Account settings and
// its IT policy. Settings change in memory only; commitSettings writes them.
#include <cstdio>
#include <string>

#include "key_text.h"
#include "kvn/device_capability_flag.h"
#include "kvn/encrypt_key.h"
#include "kvn/filter_blob.h"
#include "kvn/server_settings.h"
#include "kvn/text_convert.h"
#include "plugin_slots.h"
#include "qvlog/Log.h"
#include "qvnotes/location_documents.h"
#include "qvnotes/mail_folders.h"
#include "qvnotes/session_entry.h"
#include "qvnotes/stored_forms.h"
#include "qvnotes/user_settings.h"
#include "win/clock.h"

namespace qvnotes::plugin {

namespace {

// The service name that commitSettings writes into the ServiceBook item whenever the stored name
// differs, and that getServiceName reports while that item is empty.
constexpr const char* kServiceName = "Quorvel";
constexpr std::uint32_t kCalendarForwardOn = 11;

// Each slot looks the session up on every call rather than keeping it, and answers with
// kNoSession, or some other result, when this returns null.
NotesSession* session() { return currentSession(); }

// A boolean kept as a text item: the getter's "true" text (or, when
// trueUnless is set, true for anything but that text) and the texts the
// setter writes.
struct FlagText {
  // The name of the text setting that holds the flag.
  const char* item;
  const char* match;
  // When set, the getter inverts the match, so any text other than match reads as true, including
  // an empty or missing one.
  bool trueUnlessMatch;
  const char* whenTrue;
  const char* whenFalse;
};
// Reads as true only for the text "1", and is written as "1" or "0".
constexpr FlagText kKeyExpiration{"AutoGenerateKey", "1", false, "1", "0"};
// Inverted: the stored text "1" reads as false, and any other text reads as true. Writing true
// stores "0" and writing false stores "1".
constexpr FlagText kInboxOnly{"RedirectFromSelectedFolders", "1", true, "0", "1"};
// Same shape as kInboxOnly. For example, Disabled = "1" gives enabled == false, and Disabled = ""
// gives enabled == true.
constexpr FlagText kRedirection{"Disabled", "1", true, "0", "1"};
// True only for the text "0". Writing true stores "0" and writing false stores "1", so an empty
// item reads as false.
constexpr FlagText kSaveSent{"DontSaveInSentItems", "0", false, "0", "1"};

// A null output pointer is refused before the session is looked up. A failed read returns the
// session's own code and leaves *value as it was.
int readFlagText(const FlagText& flag, bool* value) {
  if (value == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::string text;
  if (int code = s->getTextSetting(flag.item, &text); code != kOk) return code;
  *value = (text == flag.match) != flag.trueUnlessMatch;
  return kOk;
}

// Only the change in memory; commitSettings is what writes the document.
int writeFlagText(const FlagText& flag, bool value) {
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  return s->setTextSetting(flag.item, value ? flag.whenTrue : flag.whenFalse);
}

// Hands the whole stored text to the callback and returns the callback's result. A failed read
// never calls the callback.
int handText(const char* item, kvn::TextCallback cb, void* ctx) {
  if (cb == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::string text;
  if (int code = s->getTextSetting(item, &text); code != kOk) return code;
  return cb(ctx, text.c_str());
}

// The policy record, brought up to date; null without a session.
const ITPolicyInfo* policy(NotesSession& s) { return &s.getITPolicyInfo(); }

// The names of the setting items that hold one key slot.
struct KeyItems {
  const char* id;
  const char* text;
  const char* kind;  // null for the triple-DES keys
};
constexpr KeyItems kPreviousDes{"KVNPreviousEncryptionKeyId", "KVNPreviousEncryptionKeyText", nullptr};
constexpr KeyItems kCurrentDes{"KVNCurrentEncryptionKeyId", "KVNCurrentEncryptionKeyText", nullptr};
constexpr KeyItems kPendingDes{"KVNPendingEncryptionKeyId", "KVNPendingEncryptionKeyText", nullptr};
constexpr KeyItems kPreviousAes{"KVNPreviousEncryptionAESKeyId", "KVNPreviousEncryptionAESKeyText",
                                "KVNPreviousEncryptionAESKeyType"};
constexpr KeyItems kCurrentAes{"KVNCurrentEncryptionAESKeyId", "KVNCurrentEncryptionAESKeyText",
                               "KVNCurrentEncryptionAESKeyType"};
constexpr KeyItems kPendingAes{"KVNPendingEncryptionAESKeyId", "KVNPendingEncryptionAESKeyText",
                               "KVNPendingEncryptionAESKeyType"};

// Only triple-DES and AES keys are stored. A key of any other type is written as absent, which
// clears its items.
bool hasKeyKind(const kvn::EncryptKey& key) {
  return key.getType() == kvn::EncryptKey::kTripleDes || key.getType() == kvn::EncryptKey::kAes;
}

// An empty string when the key has no bytes to give; otherwise the bytes as lower-case hex.
std::string keyHex(const kvn::EncryptKey& key) {
  std::uint32_t length = 0;
  const std::uint8_t* bytes = nullptr;
  if (!key.getKey(&length, &bytes)) return {};
  return toLowerHex(bytes, length);
}

// The record's identifier and key texts (and kind number, for AES items).
int writeKey(NotesSession& s, const KeyItems& items, const kvn::EncryptKey* key) {
  // An absent key writes an empty id, an empty text and kind 0, which is how a slot is cleared.
  // The items are written as id, then text, then kind, and the first failure stops the write with
  // the earlier items already changed.
  bool present = key != nullptr && hasKeyKind(*key);
  std::string id = present ? key->text() : std::string();
  std::string hex = present ? keyHex(*key) : std::string();
  if (int code = s.setTextSetting(items.id, id.c_str()); code != kOk) return code;
  if (int code = s.setTextSetting(items.text, hex.c_str()); code != kOk) return code;
  if (items.kind != nullptr) {
    if (int code = s.setNumberSetting(items.kind, present ? key->getType() : 0); code != kOk) return code;
  }
  return kOk;
}

// Fills the record from its items; the first failing read's result.
int readKey(NotesSession& s, const KeyItems& items, std::uint32_t fixedKind, kvn::EncryptKey* key) {
  // Cleared first, so every early return hands back an empty key rather than whatever the caller
  // passed in.
  key->clear();
  int failure = kOk;
  std::uint32_t kind = fixedKind;
  // Only AES slots have a kind item. Triple-DES slots take fixedKind instead, and the AES callers
  // pass 0, so a kind item that does not read as one of the two kinds leaves the key empty.
  if (items.kind != nullptr) {
    if (int code = s.getNumberSetting(items.kind, &kind); code != kOk) failure = code;
  }
  std::string id;
  std::string hex;
  // Every item is read even after a failure, and only the first failing code is kept.
  if (int code = s.getTextSetting(items.id, &id); code != kOk && failure == kOk) failure = code;
  if (int code = s.getTextSetting(items.text, &hex); code != kOk && failure == kOk) failure = code;
  if (kind != kvn::EncryptKey::kTripleDes && kind != kvn::EncryptKey::kAes) return failure;
  // An id without key text, or key text without an id, leaves the key empty while still reporting
  // any read failure.
  if (id.empty() || hex.empty()) return failure;
  std::uint8_t bytes[kvn::EncryptKey::kMaxKeyBytes] = {};
  // 16 bytes for a triple-DES key and 32 for an AES key. decodeHex is given this as the most it
  // may fill, and any bytes it does not reach stay zero from the initialiser.
  std::uint32_t length = kind == kvn::EncryptKey::kTripleDes ? 16 : 32;
  decodeHex(hex, bytes, length);
  key->setType(kind);
  key->setText(id.c_str());
  key->setKey(length, bytes);
  return failure;
}

}  // namespace

int refreshSettings() {
  NotesSession* s = session();
  return s == nullptr ? kNoSession : s->refreshAccountSettings();
}

// Both server-status slots succeed without touching the session, and the value passed to the
// second is ignored.
int serverStatusStub() { return kOk; }
int serverStatusStubWithValue(int /*value*/) { return kOk; }

// The ServiceBook item is forced to kServiceName before the commit, so the committed document
// always carries that name. With serviceBookOnly, only that item is named to the commit; otherwise
// the commit is passed null.
int commitSettings(bool serviceBookOnly) {
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::string name;
  if (int code = s->getTextSetting("ServiceBook", &name); code != kOk) return code;
  if (name != kServiceName) {
    Log(qvlog::kLogInfo, "LM_4001\tThe name of the QV Service will change from %s to Quorvel", name.c_str());
    if (int code = s->setTextSetting("ServiceBook", kServiceName); code != kOk) return code;
  }
  return s->commitAccountDocument(serviceBookOnly ? "ServiceBook" : nullptr);
}

int getITPolicy(kvn::TextCallback cb, void* ctx) {
  if (cb == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  const ITPolicyInfo* info = policy(*s);
  // Without a policy the callback still runs, with an empty text.
  return cb(ctx, info->present ? info->desktop.message.c_str() : "");
}

int getPIN(std::uint32_t* pin, std::uint8_t* policyFlag) {
  if (pin == nullptr || policyFlag == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  *pin = 0;
  if (int code = s->getNumberSetting("DeviceAddress", pin); code != kOk) return code;
  const ITPolicyInfo* info = policy(*s);
  *policyFlag = info->present ? info->desktop.pinFlag : 0;
  return kOk;
}

// Five items are written in order. The first failure stops the write, and the items already
// written stay changed in memory.
int setPIN(std::uint32_t pin) {
  NotesSession* s = session();
  if (s == nullptr) return kNullArgument;
  char text[16];
  (void)std::snprintf(text, sizeof text, (pin & 0xE0000000u) != 0 ? "%X" : "%d", pin);
  if (int code = s->setNumberSetting("DeviceAddress", pin); code != kOk) return code;
  if (int code = s->setTextSetting("PIN", text); code != kOk) return code;
  if (int code = s->setNumberSetting("DeviceIdType", 3); code != kOk) return code;
  if (int code = s->setTextSetting("NetworkType", "gprs"); code != kOk) return code;
  // The current time is cut to 32 bits, the same width as the other time settings here.
  return s->setTimeSetting("PINTime", static_cast<std::uint32_t>(win::time64()));
}

// Goes to the triple-DES or the AES pending slot by the key's type. A key of any other type
// changes nothing and still returns kOk.
int setPendingKey(const kvn::EncryptKey* key) {
  if (key == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  if (key->getType() == kvn::EncryptKey::kTripleDes) return writeKey(*s, kPendingDes, key);
  if (key->getType() == kvn::EncryptKey::kAes) return writeKey(*s, kPendingAes, key);
  return kOk;
}

int setKeys(const kvn::EncryptKey* previousDes, const kvn::EncryptKey* currentDes,
            const kvn::EncryptKey* pendingDes, const kvn::EncryptKey* previousAes,
            const kvn::EncryptKey* currentAes, const kvn::EncryptKey* pendingAes,
            const std::int64_t* keyDate) {
  // Only keyDate must be present. A null key pointer goes through writeKey as absent and clears
  // that slot.
  if (keyDate == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  // Only the low 32 bits of the date are stored; getKeys puts them back under the caller's high
  // bits.
  if (int code = s->setTimeSetting("KeyDate", static_cast<std::uint32_t>(*keyDate)); code != kOk) return code;
  // The scheme is always written as triple-DES, whichever keys are passed.
  if (int code = s->setTextSetting("KVNEncryptionKeyType", "KVN_KEY_TYPE_TRIPLE_DES"); code != kOk)
    return code;
  const std::pair<const KeyItems*, const kvn::EncryptKey*> keys[] = {
      {&kCurrentDes, currentDes}, {&kPreviousDes, previousDes}, {&kPendingDes, pendingDes},
      {&kCurrentAes, currentAes}, {&kPreviousAes, previousAes}, {&kPendingAes, pendingAes}};
  // Slots are written current, then previous, then pending, DES before AES. A failure leaves the
  // later slots as they were.
  for (auto [items, key] : keys) {
    if (int code = writeKey(*s, *items, key); code != kOk) return code;
  }
  return kOk;
}

int getKeys(kvn::EncryptKey* previousDes, kvn::EncryptKey* currentDes, kvn::EncryptKey* pendingDes,
            kvn::EncryptKey* previousAes, kvn::EncryptKey* currentAes, kvn::EncryptKey* pendingAes,
            std::int64_t* keyDate) {
  // All seven outputs are required, because every slot is read.
  if (previousDes == nullptr || currentDes == nullptr || pendingDes == nullptr || previousAes == nullptr ||
      currentAes == nullptr || pendingAes == nullptr || keyDate == nullptr) {
    return kNullArgument;
  }
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  int failure = kOk;
  // Keeps only the first failure, so every read below still runs and fills its output.
  auto note = [&failure](int code) {
    if (code != kOk && failure == kOk) failure = code;
  };
  std::string scheme;
  // The scheme text is read only so that a failure to read it is noted; its value is not used.
  note(s->getTextSetting("KVNEncryptionKeyType", &scheme));
  std::uint32_t date = 0;
  int dateResult = s->getTimeSetting("KeyDate", &date);
  note(dateResult);
  // Only the low 32 bits are replaced. For example, a caller value of 0x0000000100000000 and a
  // stored date of 0x12345678 give 0x0000000112345678.
  if (dateResult == kOk) {
    auto high = static_cast<std::uint64_t>(*keyDate) & 0xFFFFFFFF00000000ull;
    *keyDate = static_cast<std::int64_t>(high | date);
  }
  note(readKey(*s, kPendingDes, kvn::EncryptKey::kTripleDes, pendingDes));
  note(readKey(*s, kCurrentDes, kvn::EncryptKey::kTripleDes, currentDes));
  note(readKey(*s, kPreviousDes, kvn::EncryptKey::kTripleDes, previousDes));
  note(readKey(*s, kPreviousAes, 0, previousAes));
  note(readKey(*s, kCurrentAes, 0, currentAes));
  note(readKey(*s, kPendingAes, 0, pendingAes));
  // Logged once for the whole call, however many reads failed.
  if (failure != kOk) Log(qvlog::kLogInfo, "LM_5027\tError loading one or more of the encryption keys");
  return failure;
}

int getKeyExpirationNotificationEnabled(bool* enabled) { return readFlagText(kKeyExpiration, enabled); }
int setKeyExpirationNotificationEnabled(bool enabled) { return writeFlagText(kKeyExpiration, enabled); }

// Without a callback or a session the call reports kOk and hands out nothing.
int getFilters(kvn::BlobCallback cb, void* ctx) {
  NotesSession* s = session();
  if (cb == nullptr || s == nullptr) return kOk;
  std::string buffer(kFilterBlobCapacity, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
  // The blob is read into a buffer of the full filter capacity, and the callback is given only the
  // length the session reports.
  std::uint32_t length = s->getSettingsBlob(bytes, static_cast<std::uint32_t>(buffer.size()));
  return cb(ctx, bytes, static_cast<int>(length));
}

static_assert(kFilterBlobCapacity == static_cast<std::size_t>(kvn::kNotesFilterSetCapacity),
              "the program computes the excess of a refused filter set from this capacity");
static_assert(kCommitTooLarge == kvn::kSignatureWithFilterSetTooLarge,
              "the program tells a commit refused for the signature and the rules together by this result");

namespace {

// The Account lists hold the text whole: the native code page holds it, or
// it was read from them as it is (and goes back in the form it was read in).
bool heldByAccountLists(const char16_t* text, int length) {
  std::string native;
  // The converted text itself is discarded; all that matters is whether the code page took it
  // without loss.
  if (kvn::wideToMultiByteExactly(text, length, native, 0)) return true;
  return storedForm(std::u16string_view(text, static_cast<std::size_t>(length))).has_value();
}

// A FilterRecordCallback: kFilterTextNotHeld at the first rule with a text
// the native code page cannot hold that the lists did not hold already.
int ruleTextsHeld(void*, std::uint8_t, const char16_t* name, int nameLength, const char16_t* from,
                  int fromLength, const char16_t* sendTo, int sendToLength, const char16_t* subject,
                  int subjectLength, const char16_t* body, int bodyLength, std::uint32_t, std::int32_t,
                  std::int32_t, std::int32_t) {
  // The && chain stops at the first text that is not held. The rule's flag and number parameters
  // are ignored.
  const bool held = heldByAccountLists(name, nameLength) && heldByAccountLists(from, fromLength) &&
                    heldByAccountLists(sendTo, sendToLength) && heldByAccountLists(subject, subjectLength) &&
                    heldByAccountLists(body, bodyLength);
  return held ? qvconfig::kFilterOk : kvn::kFilterTextNotHeld;
}

}  // namespace

int setFilters(const std::uint8_t* blob, int length) {
  // The checks run in order: arguments, session, size, blob shape, rule texts. Nothing is stored
  // until all of them pass.
  if (blob == nullptr || length < 0) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  // The length must be below the capacity, so a blob of exactly kFilterBlobCapacity bytes is
  // refused as too large.
  if (static_cast<std::size_t>(length) >= kFilterBlobCapacity) return kBlobTooLarge;
  // A blob the Account lists cannot be written from must not replace the
  // user's rules; an empty one clears them.
  if (length > 0 && !qvconfig::validateFilterBlob(blob, length)) return kNullArgument;
  // The Account lists take new texts in the native code page: one that
  // cannot hold a text would store '?' in its place, unseen.
  bool forwardByDefault = false;
  // readFilterBlob walks the rules through ruleTextsHeld. Only kFilterTextNotHeld refuses the
  // blob; any other result falls through and the blob is stored.
  if (length > 0 && qvconfig::readFilterBlob(blob, length, &ruleTextsHeld, nullptr, &forwardByDefault) ==
                        kvn::kFilterTextNotHeld)
    return kvn::kFilterTextNotHeld;
  return s->setSettingsBlob(blob, length);
}

int getRedirectInboxOnly(bool* inboxOnly) { return readFlagText(kInboxOnly, inboxOnly); }
int setRedirectInboxOnly(bool inboxOnly) { return writeFlagText(kInboxOnly, inboxOnly); }

int enumerateFolders(kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx) {
  if (cb == nullptr) return kNoSession;
  NotesSession* s = session();
  if (s == nullptr) return kNoFolderSession;
  // The folder store walks the children of parent, passed on as given, and reports each through
  // cb.
  return qvnotes::enumerateFolders(*s, parent, cb, ctx);
}

int setFolderSelected(kvn::FolderNode* folder, bool redirect) {
  if (folder == nullptr) return kNoSession;
  if (session() == nullptr) return kNoFolderSession;
  return qvnotes::setFolderSelected(folder, redirect);
}

// A stored flag may be overridden by the IT policy's device capability. When the policy forces a
// value different from the stored one, the output is changed and the forced value is written back
// to the settings.
int getRedirectionEnabled(bool* enabled, bool* policyControlled) {
  if (enabled == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  if (int code = readFlagText(kRedirection, enabled); code != kOk) return code;
  const ITPolicyInfo* info = policy(*s);
  if (!info->present) {
    if (policyControlled != nullptr) *policyControlled = false;
    return kOk;
  }
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
  info->getDevicePolicy(&data, &length);
  // A length with no data means the policy could not be read. A null pointer with zero length
  // means the policy has no device data, which is not an error.
  if (data == nullptr && length != 0) return kPolicyUnreadable;
  kvn::DeviceCapabilityFlag flag;
  // With no data the flag is left unparsed and reads as not present, so the stored value stands.
  if (data != nullptr) flag.parse(data, static_cast<int>(length));
  if (policyControlled != nullptr) *policyControlled = flag.isPresent() != 0;
  if (flag.isPresent() == 0) return kOk;
  bool forced = flag.getValue() != 0;
  // For example, Disabled = "1" reads as false. A present flag with value 1 forces true, so
  // *enabled becomes true and "0" is written.
  if (forced == *enabled) return kOk;
  *enabled = forced;
  return setRedirectionEnabled(forced);
}

int setRedirectionEnabled(bool enabled) { return writeFlagText(kRedirection, enabled); }

int getAutoSignature(kvn::TextCallback cb, void* ctx, bool* policyControlled) {
  if (cb == nullptr || policyControlled == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::string signature;
  if (int code = s->getTextSetting("Signature", &signature); code != kOk) return code;
  const ITPolicyInfo* info = policy(*s);
  // The policy signature replaces the stored one only when the policy has a signature.
  if (info->present) {
    *policyControlled = info->desktop.hasSignature != 0;
    if (*policyControlled) signature = info->desktop.signature;
  }
  return cb(ctx, signature.c_str());
}

int setAutoSignature(const char* text) {
  if (text == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  // A signature that would lose characters when stored is refused before anything is written, so
  // the stored one stays as it was.
  if (s->settings().refusesShownLoss(TextSetting::Signature, text)) return kvn::kTextNotReadWhole;
  return s->setTextSetting("Signature", text);
}

int getEmailAddress(kvn::TextCallback cb, void* ctx) { return handText("DefaultEmailAddress", cb, ctx); }
int getRoutingInfo(kvn::TextCallback cb, void* ctx) { return handText("RoutingInfo", cb, ctx); }

int getServiceName(kvn::TextCallback cb, void* ctx) {
  if (cb == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::string name;
  if (int code = s->getTextSetting("ServiceBook", &name); code != kOk) return code;
  // An empty stored name is reported as kServiceName, the name the next commit will write.
  return cb(ctx, name.empty() ? kServiceName : name.c_str());
}

int setServiceName(const char* name) {
  if (name == nullptr) return kNullArgument;
  NotesSession* s = session();
  return s == nullptr ? kNoSession : s->setTextSetting("ServiceBook", name);
}

int getSaveInSentItems(bool* save, bool* policyControlled) {
  if (save == nullptr || policyControlled == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  if (int code = readFlagText(kSaveSent, save); code != kOk) return code;
  const ITPolicyInfo* info = policy(*s);
  // Unlike redirection, a forced value only changes the output and is never written back.
  if (info->present && info->desktop.hasSaveSentItems != 0) {
    *policyControlled = true;
    *save = info->desktop.saveSentItems != 0;
  }
  return kOk;
}

int setSaveInSentItems(bool save) { return writeFlagText(kSaveSent, save); }

int getAllowOTACalendarSync(bool* allowed) {
  if (allowed == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::uint8_t flag = 0;
  int code = s->getFlagSetting("OTACalendarEnable", &flag);
  const ITPolicyInfo* info = policy(*s);
  *allowed = flag != 0 && !(info->present && info->desktop.calendarSyncAllowed == 0);
  return code;
}

// Read from the server settings rather than the session, so this works without a session.
bool getSyncSentItemsCapable() { return kvn::ServerSettings::instance()->isSyncSentItemsCapable(); }

int setEnableCalendarSync(int value) {
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  // Any nonzero value is stored as kCalendarForwardOn, so a set of 5 reads back as 11 from
  // getEnableCalendarSync.
  return s->setNumberSetting("OTACalendarForwardControl", value != 0 ? kCalendarForwardOn : 0);
}

int getEnableCalendarSync(int* value) {
  if (value == nullptr) return kNullArgument;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::uint32_t number = 0;
  int code = s->getNumberSetting("OTACalendarForwardControl", &number);
  // The output is set only when the read succeeds.
  if (code == kOk) *value = static_cast<int>(number);
  return code;
}

int checkMailServerReady() {
  // Checked before the session, so this result wins even without a session.
  if (isLocationTypeThree()) return kLocationTypeThree;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  // Only a server that does not answer is one to wait for. Any other failed
  // read (a disk error, a damaged database) is no busy server: the program's
  // refresh that follows reads again and reports what failed.
  return s->refreshAccountSettings() == kServerNotResponding ? kServerNotResponding : kOk;
}

int getStoredDeviceCapabilities(std::uint8_t* buffer, int* length) {
  if (buffer == nullptr || length == nullptr) return kNullArgument;
  *length = 0;
  NotesSession* s = session();
  if (s == nullptr) return kNoSession;
  std::string hex;
  if (int code = s->getTextSetting("DeviceCapabilities", &hex); code != kOk) return code;
  // Only what was decoded counts: a stray digit must not report bytes the
  // buffer never received.
  *length = static_cast<int>(decodeHex(hex, buffer, kvn::kStoredDeviceCapabilitiesBytes));
  return kOk;
}

}  // namespace qvnotes::plugin
