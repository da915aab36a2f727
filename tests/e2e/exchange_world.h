// One whole Exchange system for a test: a program world (program_world.h)
// with the program folder laid out from build/exchange (QVConfig,
// QVServer.dll = the Exchange plug-in, QVLink.dll, QVI18n.dll,
// QVLogger.dll), a MAPI data folder seeded from the demo fixture
// (tools/fixtures/exchange-demo.json: the directory, the profile "Jane", her
// mailbox with the handheld configuration message and the demo calendar) and
// the Windows time-zone keys of the fixture's zone.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_world.h"

namespace qve2e {

// Log on through MAPI's profile chooser (Jane's profile, the default) and
// wait for the main dialog.
extern const char* const kExchangeLogOn;

// The key the provisioned mailbox holds: its identifier and bytes.
inline constexpr const char* kSeededExchangeKeyId = "0+G+1";
inline constexpr const char* kSeededExchangeKey = "7e3a51c09b2d48f6a1c3e5079d2b4f68";

enum class ExchangeSeed {
  Demo,         // the demo fixture as it is: configured for another handset, no key
  Provisioned,  // the configuration message already holds this handheld's PIN and a current key
};

class ExchangeWorld : public ProgramWorld {
 public:
  // `adjustFixture`, when given, changes the demo fixture before it is loaded.
  explicit ExchangeWorld(ExchangeSeed seed = ExchangeSeed::Demo, const json& handheldProfile = demoProfile(),
                         const std::function<void(json& fixture)>& adjustFixture = {});

  [[nodiscard]] std::filesystem::path mapiData() const { return root() / "mapi"; }
  // Jane's mailbox file, where the configuration message keeps her keys.
  [[nodiscard]] std::filesystem::path mailbox() const { return mapiData() / "mailboxes" / "jdoe.db"; }

  // The MAPI data folder as fixture JSON.
  [[nodiscard]] json dump() const;
  // The handheld configuration message's properties, by their dump names ("0x601D001E").
  [[nodiscard]] json configuration() const;
  // The configuration message's properties as the mailbox holds them: each
  // property's stored bytes by its tag ("0x601D001E").
  [[nodiscard]] std::map<std::string, std::string> configurationBytes() const;
  // The key bytes (lower-case hex) of the configuration message's current
  // triple-DES key, and its identifier; empty when it has none.
  [[nodiscard]] std::string currentKey() const;
  [[nodiscard]] std::string currentKeyId() const;

 protected:
  [[nodiscard]] std::vector<std::string> mailEnvironment() const override;
};

}  // namespace qve2e
