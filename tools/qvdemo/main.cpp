// qvdemo: the program's connect, provisioning and calendar road, driven
// from the command line against the seeded mailbox and the emulated
// handheld, printing each step.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "demo_link.h"
#include "demo_server.h"
#include "kvn/byte_block.h"
#include "kvn/device_books.h"
#include "kvn/hex.h"
#include "qvconfig/device_requests.h"
#include "qvconfig/entropy_collector.h"
#include "qvconfig/key_store.h"
#include "ui/console.h"
#include "ui/cursor.h"

namespace {

using namespace std::chrono_literals;

// Takes the calendar encoder's upload callbacks: the status and the entry count are printed, while
// the progress calls only set or move the two counters, which nothing prints.
class PrintingListener : public kvn::CalendarUploadListener {
 public:
  void showUploadStatus() override { std::printf("  calendar: sending entries\n"); }
  void showUploadCount(int count) override { std::printf("  calendar: %d entries\n", count); }
  void fillProgress() override {}
  void setProgressRange(int total) override { _total = total; }
  void resetProgress() override { _done = 0; }
  void stepProgress() override { ++_done; }

 private:
  int _total = 0;
  int _done = 0;
};

void step(const char* text) { std::printf("\n== %s\n", text); }

// Checks one command at three levels, each failure printed and returning false: the link must take
// it and answer within 60 seconds (a timeout shows as result -100), the handheld's status must be
// QVL_STATUS_OK, and when a book is given the reply bytes must parse into it.
bool sendAndCheck(qvdemo::DemoLink& link, std::uint8_t command, const std::uint8_t* data, int length,
                  qvconfig::DataBook* book) {
  qvdemo::LinkReply reply = link.request(command, data, length, 60s);
  if (reply.result != QVL_OK) {
    (void)std::fprintf(stderr, "qvdemo: command %u not accepted by the link (%d)\n", command, reply.result);
    return false;
  }
  if (reply.status != QVL_STATUS_OK) {
    (void)std::fprintf(stderr, "qvdemo: command %u failed on the handheld (status %d)\n", command,
                       reply.status);
    return false;
  }
  std::printf("  command %u: %zu reply bytes\n", command, reply.bytes.size());
  // With no book the reply bytes are only counted; with one, the caller reads the parsed reply
  // from the book afterwards, as bulkLoadCalendar does with its control state.
  if (book != nullptr) {
    int parsed = book->parse(reply.bytes.data(), static_cast<int>(reply.bytes.size()));
    if (parsed != qvconfig::kBookOk) {
      (void)std::fprintf(stderr, "qvdemo: the reply does not read (%d)\n", parsed);
      return false;
    }
  }
  return true;
}

// Prints only when the percentage crosses into another quarter: with shown at 20, a report of 26
// gives 0 against 1 and prints, while 30 after 26 stays silent; shown starts at 0, so reports
// below 25 never print.
int onKeyProgress(void* context, int percent) {
  int& shown = *static_cast<int*>(context);
  if (percent / 25 != shown / 25) std::printf("  collecting entropy: %d%%\n", percent);
  shown = percent;
  return 0;
}
// Does nothing; prepareKey learns the outcome from the collector's wait() instead.
int onKeyDone(void*, int) { return 0; }

// The key store's decision and, when a key is due, a new key from the
// entropy collector; the cursor is scripted, as a user moving the mouse.
bool prepareKey(const kvn::ServerCallTable& server, const kvn::DeviceCapabilities& caps,
                kvn::EncryptKey& key) {
  qvconfig::KeyManager* keys = qvconfig::KeyManager::create(server);
  if (!keys->loadKeys() || !keys->chooseKeyAlgorithm(caps)) {
    std::printf("  the keys cannot be read or no key algorithm is shared with the handheld\n");
    return false;
  }
  int status = keys->getKeyStatus();
  std::printf("  key status %d (0 none, 1 pending, 2 fresh, 3 current, 4 expired)\n", status);
  // A new key is made only when there is none or the key has expired; a pending, fresh or current
  // key is used as it is.
  if (status == qvconfig::kKeyStatusNone || status == qvconfig::kKeyStatusExpired) {
    ui::ScriptedCursor cursor;
    // Eight positions beyond the collector's kSamples are queued, each distinct from the one
    // before.
    cursor.pushDistinct(qvconfig::EntropyCollector::kSamples + 8);
    qvconfig::EntropyCollector collector(&cursor);
    std::uint8_t material[32] = {};
    int shown = 0;
    if (collector.start(material, sizeof material, &onKeyProgress, &onKeyDone, &shown) != 0 ||
        collector.wait() != qvconfig::kCollectorComplete) {
      std::printf("  key generation failed\n");
      return false;
    }
    keys->setNewKey(material, sizeof material);
    // The local copy of the key material is cleared once setNewKey has been given it.
    std::memset(material, 0, sizeof material);
    std::printf("  a new key is pending\n");
  }
  // Reached both after a new key and when the existing key stays, so the key to inject is filled
  // from the key store in either case.
  keys->getKeyToInject(key);
  // The identifier names the key; the key bytes themselves are never shown.
  std::printf("  key to inject: type %u, identifier \"%s\"\n", key.getType(), key.text().c_str());
  return true;
}

// Begin, blocks, end: the calendar bulk load.
bool bulkLoadCalendar(qvdemo::DemoLink& link, const kvn::ServerCallTable& server,
                      const qvconfig::DeviceCapabilitiesDataBook& caps) {
  // A negative count ends the load before any request; a count of zero still sends begin and end,
  // as the loop below then runs no pass.
  int count = server.initializeCalendar(-2);
  std::printf("  calendar initialised: %d entries\n", count);
  if (count < 0) return false;

  qvconfig::TreeEncoderUID begin(server);
  if (!begin.prepare()) {
    (void)std::fprintf(stderr, "qvdemo: cannot build the begin-bulk-load request\n");
    return false;
  }
  int size = 0;
  const std::uint8_t* data = begin.getBuffer(size);
  qvconfig::BulkLoadControlDataBook control;
  // The begin reply is parsed into control, whose state the loop checks before the first block.
  if (!sendAndCheck(link, qvconfig::kCommandBeginBulkLoad, data, size, &control)) return false;

  PrintingListener listener;
  int blocks = 0;
  // Each pass first asks the last parsed control reply whether the handheld lets the load go on,
  // then encodes and sends one block, whose reply replaces control; the loop stops after the block
  // that reports itself as the last one.
  for (bool last = count == 0; !last;) {
    if (!control.letsLoadContinue()) {
      std::printf("  the handheld stopped the load (state %u, result %u)\n", control.controlState(),
                  control.controlResult());
      return false;
    }
    qvconfig::TreeEncoderCICAL block(server, &caps, &listener);
    if (block.prepareCicalLoadData() != qvconfig::kCicalLoadOk) {
      (void)std::fprintf(stderr, "qvdemo: cannot prepare the next calendar block\n");
      return false;
    }
    last = block.lastBlockSent();
    data = block.getBuffer(size);
    if (!sendAndCheck(link, qvconfig::kCommandCalendarBlock, data, size, &control)) return false;
    ++blocks;
  }
  std::printf("  %d calendar block(s) sent\n", blocks);
  (void)server.setEnableCalendarSync(3);
  // The end command carries no data, and its reply is checked but not parsed; calendar sync is
  // enabled on the server just before it, whatever that reply turns out to be.
  return sendAndCheck(link, qvconfig::kCommandEndBulkLoad, nullptr, 0, nullptr);
}

void usage(std::FILE* out) {
  (void)std::fputs(
      "usage: qvdemo [--program-folder FOLDER] [--login-script FILE]\n"
      "       qvdemo --help\n"
      "\n"
      "Runs the program's connect, provisioning and calendar road through the plug-ins of\n"
      "FOLDER (QVServer.dll, QVLink.dll, QVI18n.dll; default: the folder qvdemo is in)\n"
      "against the seeded mailbox and a running qvhandheld, printing each step. FILE holds\n"
      "console commands for the dialogs the server plug-in shows while it logs on.\n"
      "scripts/run-demo sets all of it up.\n",
      out);
}

// The logger moves the process into the program's folder as it loads, before
// main runs, so a relative path is taken from where the user started the
// program: the folder the shell recorded in PWD.
std::string fromStartingFolder(const std::string& path) {
  // An absolute path is kept as given; a relative one is joined to PWD only when PWD is absolute
  // and names an existing folder, else to the current folder, then normalised: with PWD /home/u
  // and "../x/./y" the result is /home/x/y.
  std::filesystem::path given(path);
  if (given.is_absolute()) return given.string();
  std::error_code ec;
  const char* pwd = std::getenv("PWD");
  std::filesystem::path base =
      pwd != nullptr && std::filesystem::path(pwd).is_absolute() && std::filesystem::is_directory(pwd, ec)
          ? std::filesystem::path(pwd)
          : std::filesystem::current_path(ec);
  return (base / given).lexically_normal().string();
}

// The running executable's folder, from /proc/self/exe; if that link cannot be read the result is
// empty, which main then rejects as not a folder.
std::string ownFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  std::string loginScript;
  // Options may come in any order and may repeat, a later value replacing an earlier one; --help
  // is honoured only if it comes before any unknown option.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    const bool folderOption = std::strcmp(argv[i], "--program-folder") == 0;
    const bool scriptOption = std::strcmp(argv[i], "--login-script") == 0;
    if (!folderOption && !scriptOption) {
      (void)std::fprintf(stderr, "qvdemo: unknown option %s (--help shows the usage)\n", argv[i]);
      return 2;
    }
    // Each option needs a non-empty value after it, which the ++i below consumes so the loop does
    // not read it as an option.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      (void)std::fprintf(stderr, "qvdemo: %s needs a %s (--help shows the usage)\n", argv[i],
                         folderOption ? "folder" : "file");
      return 2;
    }
    (folderOption ? folder : loginScript) = fromStartingFolder(argv[++i]);
  }
  // Without --program-folder the plug-ins are looked for beside the executable.
  if (folder.empty()) folder = ownFolder();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    (void)std::fprintf(stderr, "qvdemo: %s is not a folder\n", folder.c_str());
    return 2;
  }
  // The script is opened before anything is loaded, so an unreadable file ends the run with exit
  // code 2 before any plug-in starts.
  std::ifstream script;
  if (!loginScript.empty()) {
    script.open(loginScript);
    if (!script) {
      (void)std::fprintf(stderr, "qvdemo: cannot read the login script %s\n", loginScript.c_str());
      return 2;
    }
  }
  (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("qvdemo: program folder %s\n", folder.c_str());

  step("Server plug-in (QVServer.dll)");
  qvdemo::DemoServer server;
  bool serverOpen = false;
  if (server.load(folder)) {
    int result = 0;
    {
      // The plug-in's login dialog shows through this console, answered by
      // the script (the module takes this program's dialog toolkit).
      std::optional<ui::ConsoleFrontEnd> console;
      // Without a login script no console is created, and begin() runs without one.
      if (script.is_open()) {
        // Commands are not echoed: the script holds a password.
        console.emplace(std::cout, ui::ConsoleOptions{false, 30000, ui::ScreenSize{}});
        console->addScript(script);
      }
      result = server.begin(folder);
      // The console lives only in this block, so its exit code is checked right after begin(); a
      // script that stopped ends the run with exit code 1 before the session result is printed.
      if (console && console->exitCode() != 0) {
        (void)std::fprintf(stderr, "qvdemo: the login script stopped at %s\n", console->failure().c_str());
        return 1;
      }
    }
    // Only a session that answered kSlotOk counts as open; anything else skips every server step
    // below, while the handheld steps still run.
    serverOpen = result == kvn::kSlotOk;
    std::printf("  session begin: %d%s\n", result, serverOpen ? " (logged on)" : "");
    if (serverOpen) {
      const auto& t = server.table();
      // Each text slot reports its own absence or failure in the printed line instead of stopping
      // the run.
      std::printf("  e-mail address: %s\n", server.text(t.getEmailAddress).c_str());
      std::printf("  routing info:   %s\n", server.text(t.getRoutingInfo).c_str());
      std::printf("  service name:   %s\n", server.text(t.getServiceName).c_str());
    }
  } else {
    std::printf("  the server plug-in is not available: the demo goes on with the handheld alone\n");
  }

  step("Link plug-in (QVLink.dll) and the handheld");
  qvdemo::DemoLink link;
  // Unlike the server plug-in, the link is required: a failed load or start ends the run with exit
  // code 1.
  if (!link.load(folder) || !link.start()) return 1;
  if (!link.waitConnected(20s)) {
    (void)std::fprintf(stderr, "qvdemo: no handheld connected (is qvhandheld running?)\n");
    return 1;
  }
  std::printf("  handheld connected\n");

  step("Connect request (command 1)");
  std::optional<std::uint32_t> stamp;
  // The connect reply is parsed into caps, which the PIN check, key choice, device transaction and
  // calendar blocks all read.
  qvconfig::SecureBytes connect = qvconfig::buildConnectRequest(nullptr, stamp);
  qvconfig::DeviceCapabilitiesDataBook caps;
  if (!sendAndCheck(link, qvconfig::kCommandConnect, connect.data(), static_cast<int>(connect.size()), &caps))
    return 1;
  std::printf("  PIN %08X, CMIME %u, ALP %u, IPPP %u, calendar flag %u, locked %s\n", caps.getPIN(),
              caps.getCMIMEStatus(), caps.getALPStatus(), caps.getIPPPStatus(), caps.getCICALFlag(),
              caps.isDevicePasswordSet() ? "yes" : "no");

  int exitCode = 0;
  if (serverOpen) {
    const auto& t = server.table();
    step("PIN check");
    std::uint32_t storedPin = 0;
    std::uint8_t policyFlag = 0;
    // The PIN is stored only when the server's read returned 0 and the stored PIN differs from the
    // handheld's; a failed read also lands in the branch that prints "PIN unchanged".
    if (t.getPIN(&storedPin, &policyFlag) == 0 && storedPin != caps.getPIN()) {
      std::printf("  new handset: stored PIN %08X, device PIN %08X; storing the new PIN\n", storedPin,
                  caps.getPIN());
      (void)t.setPIN(caps.getPIN());
    } else {
      std::printf("  PIN unchanged\n");
    }

    step("Encryption key");
    kvn::EncryptKey key;
    // A key failure only sets the exit code: the device transaction still runs with whatever
    // prepareKey left in key.
    if (!prepareKey(t, caps, key)) exitCode = 1;

    step("Device transaction: desktop data (command 2)");
    qvconfig::ByteBlock desktopData;
    bool calendarAllowed = false;
    (void)t.getAllowOTACalendarSync(&calendarAllowed);
    // The transaction fills desktopData through the callback; calendarAllowed is passed in here
    // and later also decides whether the bulk load runs.
    int begun = t.beginDeviceTransaction(nullptr, &qvconfig::desktopDataCallback, &desktopData, &caps, &key,
                                         calendarAllowed);
    std::printf("  begin device transaction: %d, %d bytes of desktop data\n", begun, desktopData.length);
    // Command 2 is sent only when the transaction began with 0; endDeviceTransaction is called
    // either way, and is told whether the data reached the handheld.
    bool sent = begun == 0 && sendAndCheck(link, qvconfig::kCommandDesktopData, desktopData.data,
                                           desktopData.length, nullptr);
    std::printf("  end device transaction: %d\n", t.endDeviceTransaction(sent));
    // The pending key is promoted and the keys are committed only after the handheld accepted the
    // desktop data, so a failed send commits no key here.
    if (sent) {
      qvconfig::KeyManager::instance()->promotePendingKey();
      std::printf("  keys committed: %s\n", qvconfig::KeyManager::instance()->commitKeys() ? "yes" : "no");
    }
    // Settings are committed to the mail server whether or not the send succeeded.
    std::printf("  commit to the mail server: %d\n", t.commitSettings(false));
    if (!sent) exitCode = 1;

    // The bulk load needs both a delivered desktop data block and the server's permission.
    if (sent && calendarAllowed) {
      step("Calendar bulk load (commands 4, 3, 5)");
      if (!bulkLoadCalendar(link, t, caps)) exitCode = 1;
    } else if (sent) {
      std::printf("\n  calendar sync is not allowed for this user: no bulk load\n");
    }
  }

  step("Done");
  // Shutdown runs in this order whatever failed before: the link's done and stop, then the server
  // session's end.
  link.done();
  link.stop();
  server.end();
  std::printf("  finished%s\n", exitCode == 0 ? "" : " with failures");
  return exitCode;
}
