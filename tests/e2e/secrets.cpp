/*
 * Reads each file once and looks in it for every non-empty secret in each form formsOf gives it: a
 * password as typed and widened to UTF-16, a key text as lower and upper hexadecimal, widened
 * lower hexadecimal, and its raw bytes. Each form found adds one line naming the file, the secret
 * and the form.
 */
#include "secrets.h"

#include <algorithm>
#include <cctype>

#include "win/testing/temp_folder.h"

namespace qve2e {

namespace {

struct Form {
  std::string name;
  std::string bytes;
};

// Puts a zero byte after each byte, which is the UTF-16 little-endian form of ASCII text: "ab"
// becomes a,0,b,0.
std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string cased(std::string s, bool upper) {
  std::transform(s.begin(), s.end(), s.begin(), [upper](unsigned char c) {
    return static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  });
  return s;
}

// Two hexadecimal digits make one byte, and an odd last digit is dropped: "0aF" gives the single
// byte 0x0A.
std::string rawBytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<Form> formsOf(const Secret& secret) {
  if (!secret.isKeyText) return {{"as typed", secret.text}, {"as UTF-16", utf16(secret.text)}};
  return {{"as lower-case hexadecimal", cased(secret.text, false)},
          {"as upper-case hexadecimal", cased(secret.text, true)},
          {"as UTF-16 hexadecimal", utf16(cased(secret.text, false))},
          {"as raw bytes", rawBytes(secret.text)}};
}

// The profiles database with its write-ahead log and shared-memory files.
bool isKeyHome(const std::filesystem::path& file, const std::filesystem::path& keyHome) {
  // Same folder, and a name that starts with the home's name, so "p.db-wal" and "p.db-shm" match
  // "p.db".
  return file.parent_path() == keyHome.parent_path() &&
         file.filename().string().rfind(keyHome.filename().string(), 0) == 0;
}

}  // namespace

std::vector<std::string> findSecrets(const std::vector<std::filesystem::path>& files,
                                     const std::vector<Secret>& secrets,
                                     const std::filesystem::path& keyHome) {
  std::vector<std::string> found;
  for (const auto& file : files) {
    const std::string content = win::testing::readFile(file);
    for (const Secret& secret : secrets) {
      // An empty secret would match every file.
      if (secret.text.empty() || (secret.isKeyText && isKeyHome(file, keyHome))) continue;
      for (const Form& form : formsOf(secret))
        if (content.find(form.bytes) != std::string::npos)
          found.push_back(file.string() + ": " + secret.what + " (" + form.name + ")");
    }
  }
  return found;
}

}  // namespace qve2e
