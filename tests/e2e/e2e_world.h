// One whole Notes system for a test: a program world (program_world.h) with
// the program folder laid out from build/notes (QVConfig, QVServer.dll = the
// Notes plug-in, QVLink.dll, QVI18n.dll, QVLogger.dll) and a Notes data
// folder seeded from the demo fixture.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "program_world.h"

namespace qve2e {

// The demo's Notes password and the key the provisioned seed stores (a
// triple-DES key text as the key store keeps it).
inline constexpr const char* kNotesPassword = "quorvel-demo";
inline constexpr const char* kSeededKeyText = "5c1a9e0b7d3f42688e91c0d2b7a43f6e";

// Log on through the login dialog and wait for the main dialog.
extern const char* const kLogOn;

enum class Seed {
  Demo,         // the demo fixture as it is: an account set up for another handset, no key
  Provisioned,  // the account already holds this handheld's PIN and a current key
};

class World : public ProgramWorld {
 public:
  // `adjustAccount`, when given, changes the Account document's fixture note
  // before it is loaded (`setAccountItem` sets one of its items);
  // `adjustFixture` the whole fixture (the registry names its first server
  // as the user's).
  explicit World(Seed seed = Seed::Demo, const json& handheldProfile = demoProfile(),
                 const std::function<void(json& accountNote)>& adjustAccount = {},
                 const std::function<void(json& fixture)>& adjustFixture = {});

  [[nodiscard]] std::filesystem::path notesData() const { return root() / "notes"; }
  [[nodiscard]] std::filesystem::path profilesDatabase() const;

  // The Notes data folder as fixture JSON, and the Account document's items by name.
  [[nodiscard]] json dump() const;
  [[nodiscard]] std::map<std::string, json> account() const;
  // An Account item's value (null when absent).
  [[nodiscard]] json accountValue(const std::string& item) const;
  // The Account document's items as the profiles database holds them: each
  // item's stored bytes (LMBCS for a text) by its name.
  [[nodiscard]] std::map<std::string, std::string> accountBytes() const;

 protected:
  [[nodiscard]] std::vector<std::string> mailEnvironment() const override;
};

// Sets (or adds) the item `name` of a fixture note: its type as the fixture
// names it ("text", "textlist", "number", "numberlist", ...) and its value.
void setAccountItem(json& note, const std::string& name, const std::string& type, const json& value);

// The names of the items that differ between two readings of a document.
[[nodiscard]] std::vector<std::string> changedItems(const std::map<std::string, json>& before,
                                                    const std::map<std::string, json>& after);

}  // namespace qve2e
