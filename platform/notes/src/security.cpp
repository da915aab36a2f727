// The ID file, its password and the extension-manager password request.
#include "notes/security.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal.h"
#include "notes/osenv.h"
#include "notes/runtime.h"
#include "state.h"
#include "store.h"
#include "win/atomic_file.h"

namespace notes {

using namespace detail;

namespace {

// An iteration count an ID file may hold.
bool usableIterations(long long iterations) {
  return iterations >= kIdMinimumIterations && iterations <= kIdMaximumIterations;
}
constexpr size_t kHashBytes = 64;

// The parsed ID file. salt, hash and iterations mean something only when protectedByPassword is
// set.
struct IdFile {
  std::string path;
  std::string name;
  bool protectedByPassword = false;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
  int iterations = 0;
};

// Two lower-case digits per byte, high nibble first, so 0x3A gives "3a".
std::string toHex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Accepts hex digits in either case. Odd length or any non-hex character gives an empty optional;
// empty text gives an empty vector.
std::optional<std::vector<unsigned char>> fromHex(const std::string& text) {
  if (text.size() % 2) return {};
  std::vector<unsigned char> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// PBKDF2 with HMAC-SHA512, filling kHashBytes bytes. Returns false when OpenSSL reports failure.
bool deriveHash(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
                std::vector<unsigned char>* out) {
  out->assign(kHashBytes, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha512(),
                           static_cast<int>(out->size()), out->data()) == 1;
}

// A missing setting, a name that fails conversion, or an unreadable file gives ERR_NO_ID_FILE.
// Malformed content gives ERR_ID_FILE_CORRUPT. The password object is optional, but when present
// it needs all three fields, a 64-byte decoded hash and an iteration count in range.
STATUS loadIdFile(IdFile* out) {
  char value[MAXENVVALUE + 1];
  if (!OSGetEnvironmentString("KeyFilename", value, MAXENVVALUE) || value[0] == '\0') {
    return ERR_NO_ID_FILE;
  }
  // notes.ini holds the name in LMBCS; the file system knows the file by
  // its UTF-8 name, as the client finds it by its wide one.
  const std::optional<std::string> fileName = lmbcsToUtf8(value);
  if (!fileName) return ERR_NO_ID_FILE;
  std::filesystem::path path(*fileName);
  if (path.is_relative()) path = std::filesystem::path(dataDirectory()) / path;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ERR_NO_ID_FILE;
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("name") || !json["name"].is_string()) {
    return ERR_ID_FILE_CORRUPT;
  }
  std::optional<std::string> name = utf8ToLmbcs(json["name"].get<std::string>());
  if (!name) return ERR_ID_FILE_CORRUPT;
  // path and name are filled before the password checks, so a later ERR_ID_FILE_CORRUPT leaves
  // them set.
  out->path = path.string();
  out->name = std::move(*name);
  if (json.contains("password")) {
    const auto& pw = json["password"];
    if (!pw.is_object() || !pw.contains("salt") || !pw.contains("hash") || !pw.contains("iterations") ||
        !pw["salt"].is_string() || !pw["hash"].is_string() || !pw["iterations"].is_number_integer()) {
      return ERR_ID_FILE_CORRUPT;
    }
    auto salt = fromHex(pw["salt"].get<std::string>());
    auto hash = fromHex(pw["hash"].get<std::string>());
    long long iterations = pw["iterations"].get<long long>();
    if (!salt || !hash || hash->size() != kHashBytes || !usableIterations(iterations)) {
      return ERR_ID_FILE_CORRUPT;
    }
    out->protectedByPassword = true;
    out->salt = *salt;
    out->hash = *hash;
    out->iterations = static_cast<int>(iterations);
  }
  return NOERROR;
}

}  // namespace

namespace detail {

// Reads the ID file afresh on each call; the runtime is not used.
STATUS currentUserName(Runtime& /*rt*/, std::string* out) {
  IdFile id;
  if (STATUS s = loadIdFile(&id)) return s;
  *out = id.name;
  return NOERROR;
}

STATUS unlockIdForServer(Runtime& rt) {
  // Once set, the flag answers every later call without reading the file again. An ID without a
  // password is unlocked without asking anyone.
  if (rt.idUnlocked) return NOERROR;
  IdFile id;
  if (STATUS s = loadIdFile(&id)) return s;
  if (!id.protectedByPassword) {
    rt.idUnlocked = true;
    return NOERROR;
  }
  // Ask the registered hooks in the order they registered; never prompt.
  std::vector<EMHANDLER> handlers;
  rt.forEach<EmRegistration>([&](DHANDLE, EmRegistration& r) {
    if (r.eventId == EM_GETPASSWORD && r.handler) handlers.push_back(r.handler);
  });
  for (EMHANDLER handler : handlers) {
    char password[MAXPATH] = {};
    WORD length = 0;
    EMGETPASSWORDARGS args;
    // One byte is left so the buffer always ends in a NUL.
    args.MaxPwdLen = sizeof password - 1;
    args.retLength = &length;
    args.retPassword = password;
    args.FileName = id.path.c_str();
    args.OwnerName = id.name.c_str();
    EMRECORD record;
    record.EId = EM_GETPASSWORD;
    record.NotificationType = EM_BEFORE;
    record.Ap = &args;
    STATUS answer = handler(&record);
    // A handler that gives any other answer is passed over. Only the first to answer
    // ERR_BSAFE_EXTERNAL_PASSWORD decides, and a wrong password from it ends the attempt without
    // asking the rest.
    if (answer != ERR_BSAFE_EXTERNAL_PASSWORD) continue;
    // The reported length is capped at the first NUL in the buffer: a reported 50 with a
    // six-character terminated password gives 6.
    std::string_view given(password, std::min<size_t>(length, strnlen(password, sizeof password)));
    std::vector<unsigned char> hash;
    bool ok = deriveHash(given, id.salt, id.iterations, &hash) &&
              CRYPTO_memcmp(hash.data(), id.hash.data(), kHashBytes) == 0;
    OPENSSL_cleanse(password, sizeof password);
    if (!ok) return ERR_WRONG_PASSWORD;
    rt.idUnlocked = true;
    return NOERROR;
  }
  // No handler supplied a password.
  return ERR_NO_PASSWORD;
}

}  // namespace detail

STATUS EMRegister(WORD eventId, DWORD flags, EMHANDLER handler, WORD /*recursionId*/,
                  HEMREGISTRATION* retRegistration) {
  Call call("EMRegister");
  // Zeroed before the gate check, so it reads 0 on every failure.
  if (retRegistration) *retRegistration = 0;
  if (call.failed()) return call.status();
  if (handler == nullptr || retRegistration == nullptr) return ERR_INVALID_ARGUMENT;
  auto registration = std::make_unique<EmRegistration>();
  registration->eventId = eventId;
  registration->flags = flags;
  registration->handler = handler;
  *retRegistration = call.rt.add(std::move(registration));
  return NOERROR;
}

STATUS EMDeregister(HEMREGISTRATION registration) {
  Call call("EMDeregister");
  if (call.failed()) return call.status();
  // A handle of any other kind is refused and left in place.
  if (call.rt.find<EmRegistration>(registration) == nullptr) return ERR_INVALID_HANDLE;
  call.rt.remove(registration);
  return NOERROR;
}

STATUS SECKFMGetUserName(char* retUserName) {
  Call call("SECKFMGetUserName");
  if (retUserName) retUserName[0] = '\0';
  if (call.failed()) return call.status();
  if (retUserName == nullptr) return ERR_INVALID_ARGUMENT;
  std::string name;
  if (STATUS s = currentUserName(call.rt, &name)) return s;
  copyOut(name, retUserName, MAXUSERNAME);
  return NOERROR;
}

namespace {

// An ID file is written whole or not at all, readable by its owner only.
STATUS writeIdJson(const std::string& path, const nlohmann::json& json) {
  createPrivateFolders(std::filesystem::path(path).parent_path());
  // The file holds the password's hash: private to the user.
  win::AtomicWriteOptions options;
  // Owner read and write only.
  options.mode = 0600;
  if (win::WriteFileAtomically(path, json.dump(2) + "\n", options) != 0) return ERR_DB_IO;
  return NOERROR;
}

}  // namespace

// The name is stored as UTF-8. With a password, a fresh 16-byte salt and its hash are stored;
// without one, no password object is written, and loadIdFile then treats the ID as unprotected.
STATUS createIdFile(const std::string& path, const std::string& canonicalName, const char* password,
                    int iterations) {
  std::optional<std::string> name = lmbcsToUtf8(canonicalName);
  if (canonicalName.empty() || !name || !usableIterations(iterations)) return ERR_INVALID_ARGUMENT;
  nlohmann::json json;
  json["name"] = std::move(*name);
  if (password != nullptr) {
    std::vector<unsigned char> salt(16);
    // A short or failed getrandom is reported as ERR_MEMORY.
    if (getrandom(salt.data(), salt.size(), 0) != static_cast<ssize_t>(salt.size())) return ERR_MEMORY;
    std::vector<unsigned char> hash;
    if (!deriveHash(password, salt, iterations, &hash)) return ERR_MEMORY;
    json["password"] = {{"salt", toHex(salt)}, {"hash", toHex(hash)}, {"iterations", iterations}};
  }
  return writeIdJson(path, json);
}

STATUS restoreIdFile(const std::string& path, const std::string& canonicalName,
                     const IdPasswordRecord* record) {
  std::optional<std::string> name = lmbcsToUtf8(canonicalName);
  if (canonicalName.empty() || !name) return ERR_INVALID_ARGUMENT;
  nlohmann::json json;
  json["name"] = std::move(*name);
  if (record != nullptr) {
    // The hex is decoded and encoded again, so the file always holds lower-case hex. An empty salt
    // is refused.
    auto salt = fromHex(record->salt);
    auto hash = fromHex(record->hash);
    if (!salt || salt->empty() || !hash || hash->size() != kHashBytes ||
        !usableIterations(record->iterations)) {
      return ERR_INVALID_ARGUMENT;
    }
    json["password"] = {{"salt", toHex(*salt)}, {"hash", toHex(*hash)}, {"iterations", record->iterations}};
  }
  return writeIdJson(path, json);
}

bool readIdFile(const std::string& path, std::string* canonicalName,
                std::optional<IdPasswordRecord>* record) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("name") || !json["name"].is_string())
    return false;
  std::optional<std::string> name = utf8ToLmbcs(json["name"].get<std::string>());
  if (!name) return false;
  *canonicalName = std::move(*name);
  // canonicalName is already set when this runs, so a false return from the password checks below
  // leaves a name written and no record. The salt and hash strings are kept as written, not
  // decoded.
  record->reset();
  if (json.contains("password")) {
    const auto& pw = json["password"];
    // value() with a null default lets a missing key fail the type test instead of throwing.
    if (!pw.is_object() || !pw.value("salt", nlohmann::json()).is_string() ||
        !pw.value("hash", nlohmann::json()).is_string() ||
        !pw.value("iterations", nlohmann::json()).is_number_integer() ||
        !usableIterations(pw["iterations"].get<long long>())) {
      return false;
    }
    *record = IdPasswordRecord{pw["salt"].get<std::string>(), pw["hash"].get<std::string>(),
                               pw["iterations"].get<int>()};
  }
  return true;
}

}  // namespace notes
