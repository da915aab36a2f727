/*
 * Builds each test's program world: a temporary program folder filled with copies of built
 * modules, a private registry folder named by QV_REGISTRY_DIR, and a DesktopApp whose
 * single-instance names are unique. runApp registers a driver hook for the main dialog and then
 * runs the program, so the test body runs inside the modal loop. The plug-in control accessors
 * open the same module files the program loads.
 */
#include "app_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "CapturedLog.h"
#include "notes/fixture.h"
#include "ui/user_input.h"
#include "win/registry.h"

namespace qvtest {
namespace {

std::string uniqueName() {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test processes apart and the counter keeps successive tests in
  // one process apart, so no test meets another's mutex.
  return "QV-CONFIG-TEST-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

bool logged(const std::string& text) { return qvlog::testing::logContains(text); }

std::string ProgramFolder::binPath(const std::string& file) {
  const char* bin = std::getenv("QV_BIN_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/" + file;
}

ProgramFolder::ProgramFolder() = default;

// The modules stay loaded (as in the program); their files may go.
ProgramFolder::~ProgramFolder() = default;

void ProgramFolder::addBuilt(const std::string& builtPath, const std::string& name) {
  std::filesystem::copy_file(builtPath, _path + name, std::filesystem::copy_options::overwrite_existing);
}

void ProgramFolder::addFile(const std::string& name, const std::string& content) {
  std::ofstream(_path + name) << content;
}

void ProgramFolder::remove(const std::string& name) { std::filesystem::remove(_path + name); }

void ProgramFolder::rename(const std::string& from, const std::string& to) {
  std::filesystem::rename(_path + from, _path + to);
}

void* ProgramFolder::open(const std::string& name) {
  // A failed load counts as a test failure with dlerror's text, but null is still returned to the
  // caller.
  void* module = ::dlopen((_path + name).c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << ::dlerror();
  return module;
}

TestServerControl& ProgramFolder::server() {
  // Returned when the module or its export is missing, so a test can still set fields without a
  // null dereference.
  static TestServerControl none;
  void* module = open("QVServer.dll");
  auto control = module != nullptr
                     ? reinterpret_cast<TestServerControlFunction>(::dlsym(module, kTestServerControlExport))
                     : nullptr;
  return control != nullptr ? *control() : none;
}

TestLinkControl& ProgramFolder::link() {
  static TestLinkControl none;
  void* module = open("QVLink.dll");
  auto control = module != nullptr
                     ? reinterpret_cast<TestLinkControlFunction>(::dlsym(module, kTestLinkControlExport))
                     : nullptr;
  return control != nullptr ? *control() : none;
}

AppTest::AppTest(LinkModule link, bool withServer) {
  // Each test starts a fresh HKCU file with logging level 0; seedNotesDemo may append to it later.
  std::ofstream(_registry + "/HKCU.reg") << "Windows Registry Editor Version 5.00\n\n"
                                            "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
                                            "\"LoggingLevel\"=dword:00000000\n";
  ::setenv("QV_REGISTRY_DIR", _registry.c_str(), 1);
  // The cache is dropped so that the registry is read again from the new folder.
  win::registryDropCache();
  qvlog::testing::clearLog();

  _folder.addBuilt(ProgramFolder::binPath("QVLogger.dll"), "QVLogger.dll");
  _folder.addBuilt(ProgramFolder::binPath("QVI18n.dll"), "QVI18n.dll");
  _folder.addBuilt(ProgramFolder::binPath("QVI18nNotes.dll"), "QVI18nNotes.dll");
  // LinkModule::None copies no QVLink.dll at all, and withServer false leaves QVServer.dll out.
  if (withServer) _folder.addBuilt(TEST_SERVER_PLUGIN_PATH, "QVServer.dll");
  if (link == LinkModule::Real) _folder.addBuilt(ProgramFolder::binPath("QVLink.dll"), "QVLink.dll");
  if (link == LinkModule::Test) _folder.addBuilt(TEST_LINK_PLUGIN_PATH, "QVLink.dll");
  // Set before the DesktopApp is made, because options() reads it.
  _instanceName = uniqueName();
  _app = std::make_unique<qvconfig::DesktopApp>(options());
  // A dialog waiting for a worker's post waits as long as any test waits for an event.
  _driver.setStuckTimeout(kLostEventLimitMs);
}

// The program object is destroyed first, while the driver, the folders and the instance name still
// exist.
AppTest::~AppTest() { _app.reset(); }

qvconfig::AppOptions AppTest::options() const {
  qvconfig::AppOptions options;
  options.programFolder = _folder.path();
  options.instanceMutexName = _instanceName;
  // The message name widens the ASCII instance name one char at a time, so it is unique exactly
  // when the mutex name is.
  options.instanceMessageName = u"WM_QV_TEST_" + std::u16string(_instanceName.begin(), _instanceName.end());
  return options;
}

int AppTest::runApp(const std::function<void(ui::Dialog&)>& whileOpen) {
  // The hook is registered before run(), because run() blocks in the dialog's modal loop until the
  // dialog ends.
  _driver.whenShown(qvconfig::kMainDialogTemplate, [&](ui::Dialog& dialog) {
    qvconfig::ApplicationController& app = controller();
    (void)pumpFor([&] { return app.startCompleted() || !dialog.isOpen(); });
    if (whileOpen) whileOpen(dialog);
    // A dialog the test has already closed or ended must not be clicked again.
    if (dialog.isOpen() && !dialog.hasEnded()) {
      EXPECT_TRUE(ui::input::click(dialog, qvconfig::kIdClose));
    }
  });
  return _app->run();
}

std::vector<std::u16string> AppTest::boxTexts() const {
  std::vector<std::u16string> texts;
  for (const auto& box : _driver.messageBoxes()) texts.push_back(box.text);
  return texts;
}

std::u16string AppTest::text(int id) { return controller().getString(id); }

bool AppTest::pumpFor(const std::function<bool()>& done) {
  // The wait is bounded by real time, not by the driver's manual clock.
  const auto end = std::chrono::steady_clock::now() + kLostEventLimit;
  for (;;) {
    (void)_driver.pumpUntilIdle();
    // The condition is checked after each pump, so one that already holds costs a single pump. The
    // deadline is checked only after a failed check.
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool AppTest::boxShown(int id) {
  const std::u16string wanted = text(id);
  for (const auto& box : _driver.messageBoxes()) {
    if (box.text == wanted) return true;
  }
  return false;
}

std::string AppTest::seedNotesDemo(const std::function<void(nlohmann::json&)>& adjust) {
  std::ifstream in(QV_NOTES_DEMO_FIXTURE);
  nlohmann::json fixture = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  // Only the first ID file loses its password.
  fixture["idFiles"][0].erase("password");  // no logon dialog
  if (adjust) adjust(fixture);
  std::string data = _folder.path() + "notes-data";
  std::string error;
  EXPECT_TRUE(notes::fixture::loadFixture(fixture.dump(), data, &error)) << error;
  // Appended to the HKCU file written in the constructor, so its logging key stays.
  std::ofstream(_registry + "/HKCU.reg", std::ios::app)
      << "\n[HKEY_CURRENT_USER\\Software\\Korvane\\Quorvel]\n"
         "\"NotesServer\"=\"CN=Mail1/O=Acme\"\n"
         "\"NotesINISetting\"=\"1\"\n"
         "\"NotesINI\"=\""
      << data << "/notes.ini\"\n"
      << "\"LotusLoginPopup\"=dword:00000000\n";
  std::ofstream(_registry + "/HKLM.reg") << "Windows Registry Editor Version 5.00\n\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lotus\\Notes\\Installer]\n"
                                            "\"VDIR_INI\"=\""
                                         << data << "\"\n";
  win::registryDropCache();
  ::setenv("QV_NOTES_DATA", data.c_str(), 1);
  return data;
}

}  // namespace qvtest
