// The Exchange program folder run as a person would: QVConfig with the
// Exchange plug-in and the console front end, against a mailbox seeded from
// the demo fixture and a real qvhandheld. It logs on through MAPI's profile
// chooser, connects, provisions the handheld and bulk-loads the calendar.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "HandheldProcess.h"
#include "mapi/fixture.h"
#include "mapi/mapi.h"
#include "qvexch/mapi_holders.h"
#include "qvexch/mapi_routines.h"
#include "qvexch/server_properties.h"
#include "win/testing/temp_folder.h"

namespace qvexch::test {
namespace {

namespace fs = std::filesystem;
using namespace mapi;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, which
// the log check at the end of the test relies on to catch a missing log.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The demo mailbox, activated (a configuration message naming the service)
// and with one appointment ahead: the demo's own appointments lie years
// back, before the calendar window that starts today.
std::string mailboxFixture() {
  nlohmann::json fixture = nlohmann::json::parse(
      readFile(fs::path(std::getenv("QV_SOURCE_DIR")) / "tools/fixtures/exchange-demo.json"));
  // Only the mailbox named jdoe is changed; every other mailbox in the demo fixture passes through
  // as loaded.
  for (auto& mailbox : fixture["mailboxes"]) {
    if (mailbox["name"] != "jdoe") continue;
    // The added folder holds one message whose class marks it as the configuration message. Its
    // 0x6015001E value, S1234, is what the test later expects the handheld to show as its routing.
    mailbox["folders"].push_back(
        {{"path", "QuorvelHandheldInfo"},
         {"messages",
          {{{"props", {{"PR_MESSAGE_CLASS_A", "KVN.Quorvel.Handheld.Config"}, {"0x6015001E", "S1234"}}}}}}});
    for (auto& folder : mailbox["folders"]) {
      if (folder["path"] != "Top of Information Store/Calendar") continue;
      // The body's CRLF and the recipient given only by its directory name are what the test later
      // checks come through decoded: the line break kept, and the attendee shown with a display
      // name and SMTP address.
      folder["messages"].push_back({{"props",
                                     {{"PR_MESSAGE_CLASS_A", "IPM.Appointment"},
                                      {"PR_SUBJECT_W", "Plan ahead"},
                                      {"PR_BODY_W", "Line one\r\nLine two"},
                                      {"PidLidLocation", "Room 4"},
                                      {"PidLidAppointmentStartWhole", "2035-04-02T08:00:00Z"},
                                      {"PidLidAppointmentEndWhole", "2035-04-02T09:00:00Z"}}},
                                    {"recipients", {{{"user", "/o=Acme/ou=Site/cn=Recipients/cn=alee"}}}}});
    }
  }
  return fixture.dump();
}

class ExchangeProgramRun : public ::testing::Test {
 protected:
  // Program files are copied flat, with subfolders skipped, so QVConfig runs from a private folder
  // and writes its Log folder there. The HKCU file sets the logger level in the registry folder
  // that QV_REGISTRY_DIR points to.
  void SetUp() override {
    _root = _temp.path();
    fs::create_directories(_root / "program");
    fs::create_directories(_root / "registry");
    fs::create_directories(_root / "run");
    for (const auto& entry : fs::directory_iterator(QV_EXCHANGE_PROGRAM_DIR)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), _root / "program" / entry.path().filename());
    }
    std::ofstream(_root / "registry" / "HKCU.reg")
        << "Windows Registry Editor Version 5.00\n\n"
           "[HKEY_CURRENT_USER\\Software\\Korvane\\QVConfig\\Logger]\n"
           "\"LoggingLevel\"=dword:00000005\n";
    // With overwrite set, these variables also reach the QVConfig child that popen starts, so the
    // program and storedKey see the same registry and mailbox data as the fixture.
    setenv("QV_REGISTRY_DIR", (_root / "registry").c_str(), 1);
    setenv("QV_MAPI_DATA", (_root / "mapi").c_str(), 1);
    std::string error;
    ASSERT_TRUE(fixture::loadFixture(mailboxFixture(), _root / "mapi", &error)) << error;
    nlohmann::json profile = nlohmann::json::parse(
        readFile(fs::path(std::getenv("QV_SOURCE_DIR")) / "tools/fixtures/handheld-demo.json"));
    _handheld = std::make_unique<qvhandheld::testing::HandheldProcess>(profile);
    // An ASSERT failing in SetUp ends the test; TearDown stops the handheld only if it was
    // created.
    ASSERT_TRUE(_handheld->start()) << _handheld->output();
  }
  void TearDown() override {
    if (_handheld) _handheld->stop();
  }

  // Returns QVConfig's exit code, or -1 if popen fails or the process did not exit normally. The
  // script is found as ../script.txt because the command first changes into the program folder,
  // and stderr is merged so the output holds everything. Output is appended to, not cleared.
  int run(const std::string& script, std::string* output) {
    std::ofstream(_root / "script.txt") << script;
    const std::string command = "cd '" + (_root / "program").string() + "' && QV_HANDHELD_SOCKET='" +
                                _handheld->socketPath() + "' XDG_RUNTIME_DIR='" + (_root / "run").string() +
                                "' ./QVConfig --script ../script.txt 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::array<char, 4096> buffer{};
    // fread returns 0 at end of output, which ends the loop.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      output->append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The key bytes (hex) of the current key on the configuration message.
  std::string storedKey() {
    std::string key;
    EXPECT_EQ(MAPIInitialize(nullptr), S_OK);
    {
      MapiRef<IMAPISession> session;
      MapiRef<IMsgStore> store;
      MapiRef<IMAPIFolder> root;
      MapiRef<IMAPIFolder> info;
      MapiRef<IMessage> config;
      MapiBuffer<SPropValue> value;
      // Each step of this && chain runs only if the previous one succeeded. Any failure, or a
      // property whose size is not 72 bytes, leaves the key empty, which then fails the size
      // assertion.
      if (SUCCEEDED(MAPILogonEx(0, "Jane", nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_EXPLICIT_PROFILE,
                                session.out())) &&
          openDefaultStore(session.get(), store.out()) == 0 &&
          SUCCEEDED(
              store->OpenEntry(0, nullptr, &IID_IMAPIFolder, MAPI_BEST_ACCESS, nullptr, root.unknown())) &&
          findOrCreateFolder(root.get(), kInfoFolderName, info.out()) == 0 &&
          findOrCreateMessageByClass(info.get(), kConfigMessageClass, config.out()) == 0 &&
          SUCCEEDED(HrGetOneProp(config.get(), 0x60030102, value.out())) && value->Value.bin.cb == 72) {
        const auto* b = value->Value.bin.lpb;
        // The length is little-endian in bytes 36 and 37, and the key starts at byte 40. For
        // example, b[36]=0x10 and b[37]=0 give 16 bytes, which become 32 hex digits. The cap of 32
        // keeps the reads within the 72 bytes.
        const std::uint32_t length = b[36] | (b[37] << 8);
        static const char* digits = "0123456789abcdef";
        for (std::uint32_t i = 0; i < length && i < 32; ++i) {
          key += digits[b[40 + i] >> 4];
          key += digits[b[40 + i] & 15];
        }
      }
      // The logoff and the holders' scope closing come before MAPIUninitialize, so every MAPI
      // object is released while MAPI is still initialized.
      if (session) session->Logoff(0, 0, 0);
    }
    MAPIUninitialize();
    return key;
  }

  win::testing::TempFolder _temp{"qv-exchange-program"};
  fs::path _root;
  std::unique_ptr<qvhandheld::testing::HandheldProcess> _handheld;
};

TEST_F(ExchangeProgramRun, LogsOnConnectsProvisionsAndLoadsTheCalendar) {
  // 300 typed keys feed the key dialog the script waits for, where the comment says typing moves
  // the cursor.
  const std::string keys(300, 'k');
  std::string output;
  const int status =
      run("click 1\n"     // MAPI's profile chooser: Jane
          "wait 108\n"    // the main dialog, settings read from the configuration message
          "click 1002\n"  // Connect
          "wait 115\n"    // a new key is due: typing moves the cursor
          "keys " +
              keys +
              "\n"
              "answer OK\n"  // "The device has been configured."
              "wait 108\n"
              "click 1003\n",
          &output);
  // On failure, the whole console transcript is printed.
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("== Choose Profile (dialog 7101) =="), std::string::npos) << output;
  EXPECT_NE(output.find("The device has been configured."), std::string::npos) << output;

  const std::string shown = _handheld->show();
  EXPECT_NE(shown.find("routing \"S1234\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("Calendar entries: 1"), std::string::npos) << shown;
  // Shown decoded: the body got its line feed back, the attendee its SMTP address.
  for (const char* line : {"\"Plan ahead\" at \"Room 4\"", "2035-04-02 08:00 UTC to 2035-04-02 09:00 UTC",
                           "sequence 1, revision 0", "body \"Line one\\x0d\\x0aLine two\"",
                           "attendee \"Ann Lee\" address \"ann.lee@acme.example\": no reply"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  }

  // The key went to the handheld and the mailbox, and nowhere else.
  const std::string key = storedKey();
  ASSERT_EQ(key.size(), 32u);  // triple-DES
  std::string upper = key;
  // An upper-case copy catches a hex dump of the key written in either case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const fs::path& folder : {_root / "program", _root / "registry"}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // Only text that QVConfig could have written is searched: the binaries and DLLs are skipped,
      // and the Log folder inside program is included by the recursive walk.
      if (!entry.is_regular_file() || entry.path().extension() == ".dll" ||
          entry.path().filename() == "QVConfig")
        continue;
      const std::string content = readFile(entry.path());
      EXPECT_EQ(content.find(key), std::string::npos) << entry.path();
      EXPECT_EQ(content.find(upper), std::string::npos) << entry.path();
    }
  }
  // The log is expected to have content; a missing file also reads as empty and fails here.
  EXPECT_FALSE(readFile(_root / "program" / "Log" / "QVLog0.txt").empty());
}

}  // namespace
}  // namespace qvexch::test
