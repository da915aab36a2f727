// The program under test: a temporary program folder holding the locale
// library, the logging library and the chosen server and link plug-ins, a
// registry of its own, and a DesktopApp run through the test driver.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "dialogs/directives_message_dialog.h"
#include "dialogs/window_messages.h"
#include "qvtest/event_limit.h"
#include "startup/desktop_app.h"
#include "test_link_control.h"
#include "test_server_control.h"
#include "ui/test_driver.h"
#include "win/testing/temp_folder.h"

namespace qvtest {

// Tabs of the options sheet, as the tests select them.
inline constexpr int kGeneralTab = 0;
inline constexpr int kSecurityTab = 2;
inline constexpr int kAdvancedTab = 3;

enum class LinkModule { Real, Test, None };

class ProgramFolder {
 public:
  ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  ~ProgramFolder();

  [[nodiscard]] const std::string& path() const { return _path; }
  // Copies a built module into the folder under `name`.
  void addBuilt(const std::string& builtPath, const std::string& name);
  void addFile(const std::string& name, const std::string& content);
  void remove(const std::string& name);
  void rename(const std::string& from, const std::string& to);
  // The test plug-ins' scripts: the folder's copy is loaded first, so the
  // program's load of the same file finds it with its script set.
  TestServerControl& server();
  TestLinkControl& link();

  [[nodiscard]] static std::string binPath(const std::string& file);

 private:
  void* open(const std::string& name);
  win::testing::TempFolder _temp{"qvconfig-program"};
  std::string _path = _temp.slashed();
};

class AppTest : public ::testing::Test {
 protected:
  explicit AppTest(LinkModule link = LinkModule::Test, bool withServer = true);
  ~AppTest() override;

  // Runs the program; `whileOpen` runs once start-up has finished (or the
  // program ended) with the main dialog. A dialog still open afterwards is
  // closed with the Close button. Returns the exit code.
  int runApp(const std::function<void(ui::Dialog&)>& whileOpen = {});

  [[nodiscard]] qvconfig::AppOptions options() const;
  [[nodiscard]] TestServerControl& server() { return _folder.server(); }
  [[nodiscard]] TestLinkControl& link() { return _folder.link(); }
  // Seeds a Notes data folder in the program folder from the demo's fixture,
  // once `adjust` has changed it (the ID file needs no password), and points
  // the registry and QV_NOTES_DATA at it; returns the folder.
  std::string seedNotesDemo(const std::function<void(nlohmann::json&)>& adjust);
  [[nodiscard]] qvconfig::ApplicationController& controller() { return _app->controller(); }
  // The texts of the message boxes shown, in order.
  [[nodiscard]] std::vector<std::u16string> boxTexts() const;
  [[nodiscard]] std::u16string text(int id);
  // Whether the test driver showed a box with the text of locale string `id`.
  [[nodiscard]] bool boxShown(int id);
  // Pumps until `done` holds; false once the event is taken as lost
  // (kLostEventLimit of real time). It polls: the driver's own time-out
  // follows the manual clock, which moves only on a Sleep, so a wait for it
  // would never end when nothing more is posted.
  bool pumpFor(const std::function<bool()>& done);

  ui::TestDriver _driver;
  ProgramFolder _folder;
  win::testing::TempFolder _registryFolder{"qvconfig-registry"};
  std::string _registry = _registryFolder.str();
  std::unique_ptr<qvconfig::DesktopApp> _app;
  std::string _instanceName;
};

// Log lines of the program (the test's own Log).
bool logged(const std::string& text);

}  // namespace qvtest
