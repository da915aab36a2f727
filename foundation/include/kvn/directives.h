// The administrator's directives for the desktop program: eight permits and
// a user message in several languages, optionally different for different
// releases of the program. A server plug-in reads them as XML from the mail
// system at session start into its process-wide DirectivesImpl; the program
// obtains it through call-table slot 46 and asks it by permit id.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace MailServer {

// What the program sees of the directives.
class Directives {
 public:
  // The revision of this interface (5); the program does not call it.
  virtual int interfaceRevision() const = 0;
  // Writes the permit of ids 1..8 to *out and returns true; any other id
  // writes false and returns false. A null out returns false.
  virtual bool getPermit(int id, bool* out) const = 0;
  // *out becomes the user message for index 0 when there is one (valid
  // until the next parse), else null. True when a message was handed out.
  virtual bool getUserMessage(int index, const char** out) const = 0;
  // The language the user message is chosen for; the program sets it
  // right after obtaining the object, before the session begins.
  virtual void setLanguage(std::uint32_t languageId) = 0;

 protected:
  // The plug-in owns the object; the program never deletes it.
  ~Directives() = default;
};

}  // namespace MailServer

namespace kvn {

enum DirectivesPermit : int {
  kPermitRun = 1,
  kPermitEnterpriseMode = 2,
  kPermitKeyGen = 3,
  kPermitKeyInject = 4,  // the key member of service records
  kPermitServiceBookInject = 5,
  kPermitEmailReconciliation = 6,
  kPermitCalendarOverTheAir = 7,
  kPermitEditFolderRedirection = 8,
};

// A release number as the directives compare it: up to eight dotted
// decimal parts, each with an optional suffix letter (4.0.1a), or one
// hexadecimal number ("0x..." as two 16-bit parts).
struct DirectivesVersion {
  bool isHex = false;
  std::array<std::uint16_t, 8> parts{};
  std::array<std::uint8_t, 8> letters{};  // 1 for a/A .. 26, 0 none
  int partCount = 0;
  int compareCount = 0;
  std::string text;

  // maxCompared limits the parts compared (-1: all).
  static DirectivesVersion parse(std::string_view text, int maxCompared = -1);
};

enum class VersionOrder : int { kEqual = 0, kBefore = 1, kAfter = 2, kNotComparable = 3 };
// Where a stands against b.
VersionOrder compareVersions(const DirectivesVersion& a, const DirectivesVersion& b);

// "[lower,upper)", "(lower,]" ... : '[' / ']' inclusive, '(' / ')'
// exclusive; an empty side has no bound; without a comma only a lower
// bound.
struct DirectivesVersionRange {
  enum Bound : int { kNone = 0, kExclusive = 2, kInclusive = 3 };
  Bound lowerKind = kNone;
  Bound upperKind = kNone;
  DirectivesVersion lower;
  DirectivesVersion upper;

  // False when the text has no opening or closing bracket.
  static bool parse(std::string_view text, DirectivesVersionRange& out);
  // A bound that cannot be compared with the version puts it outside.
  [[nodiscard]] bool contains(const DirectivesVersion& version) const;
};

// The ProductVersion of "QVServer.dll" in the running program's folder,
// in dotted form ("4, 0, 1, 12" becomes "4.0.1.12"); empty when unknown.
std::string getProgramVersion();
// The text part of that: cut before " (" (or else before ")"), then every
// ", " made ".".
std::string normaliseProductVersion(std::string_view productVersion);

class DirectivesImpl final : public MailServer::Directives {
 public:
  static constexpr int kPermitCount = 8;

  // The process-wide object, made on first use, kept until unload.
  static DirectivesImpl* instance();

  DirectivesImpl() = default;
  DirectivesImpl(const DirectivesImpl&) = delete;
  DirectivesImpl& operator=(const DirectivesImpl&) = delete;
  virtual ~DirectivesImpl() = default;

  int interfaceRevision() const override { return 5; }
  bool getPermit(int id, bool* out) const override;
  bool getUserMessage(int index, const char** out) const override;
  void setLanguage(std::uint32_t languageId) override { _language = languageId; }
  [[nodiscard]] std::uint32_t language() const { return _language; }

  // Restores the defaults (no message, every permit true), then reads the
  // XML text (narrow, ANSI code page) for the running program's version.
  // False for no text, a text without a root element, a root other than
  // "desktop-directives" or a format version above 1.0; the defaults stay.
  bool parse(const char* xml, std::size_t length);
  bool parseDesktopDirectives(const char* xml, std::size_t length) { return parse(xml, length); }
  // The same for a given program version.
  bool parseForVersion(const char* xml, std::size_t length, const std::string& programVersion);

 private:
  void restoreDefaults();

  std::string _userMessage;
  std::array<bool, kPermitCount> _permits{true, true, true, true, true, true, true, true};
  std::uint32_t _language = 0;
};

// Call-table slot 46: the plug-in's process-wide directives; always 0
// (-1 only for a null out).
int getDirectives(MailServer::Directives** out);

}  // namespace kvn
