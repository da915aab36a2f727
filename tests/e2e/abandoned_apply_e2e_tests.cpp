// An Apply that met another program's write lock on the store, on each mail
// system: the user takes the change back, and nothing of the failed Apply
// reaches the store later, by the next Apply, by a Connect, or over what
// another desktop stored since (a folder choice is told to the user as not
// saved). And a value switched off and on again, each time applied, is
// stored on again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_world.h"
#include "exchange_world.h"
#include "store_write_lock.h"

namespace qve2e {
namespace {

namespace fs = std::filesystem;

const char* const kApplyFailed = "Your changes could not be applied.";
const char* const kConfigured = "The device has been configured.";
// The Filters page, shown nowhere else in these scripts: the program got that far.
const char* const kReached = "page 2\n";
const char* const kReachedShown = "-- Filters --";

enum class Mail { Notes, Exchange };
enum class Setting { Signature, Redirection, SaveInSentItems };
const char* nameOf(Mail mail) { return mail == Mail::Notes ? "Notes" : "Exchange"; }
void PrintTo(Mail mail, std::ostream* os) { *os << nameOf(mail); }

// One mail system's world, its logon and the store file an Apply writes.
struct MailWorld {
  std::unique_ptr<ProgramWorld> world;
  std::string logOn;
  fs::path store;
};

MailWorld mailWorld(Mail mail, bool provisioned = false) {
  if (mail == Mail::Notes) {
    auto world = std::make_unique<World>(provisioned ? Seed::Provisioned : Seed::Demo);
    fs::path store = world->profilesDatabase();
    return {std::move(world), kLogOn, std::move(store)};
  }
  auto world = std::make_unique<ExchangeWorld>(provisioned ? ExchangeSeed::Provisioned : ExchangeSeed::Demo);
  fs::path store = world->mailbox();
  return {std::move(world), kExchangeLogOn, std::move(store)};
}

// The setting as stored: the signature's text, else "on" or "off".
std::string stored(Mail mail, ProgramWorld& world, Setting setting) {
  if (mail == Mail::Notes) {
    const World& notes = static_cast<const World&>(world);
    switch (setting) {
      case Setting::Signature:
        if (const json text = notes.accountValue("Signature"); text.is_string())
          return text.get<std::string>();
        return {};
      case Setting::Redirection:
        return notes.accountValue("Disabled") == "1" ? "off" : "on";
      case Setting::SaveInSentItems:
        return notes.accountValue("DontSaveInSentItems") == "1" ? "off" : "on";
    }
  }
  const json message = static_cast<const ExchangeWorld&>(world).configuration();
  switch (setting) {
    case Setting::Signature:
      return message.value("0x601D001E", "");
    case Setting::Redirection:
      return message.value("0x60060003", 1) != 0 ? "on" : "off";
    case Setting::SaveInSentItems:
      return message.value("0x60210003", 0) == 0 ? "on" : "off";  // the message holds "do not save"
  }
  return {};
}

bool feed(int input, const std::string& text) {
  return ::write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Logs on and runs `before`; then, with the store locked, runs `change` and
// Apply, which fails. Once the lock has gone (and `meanwhile` has run), the
// failure box is answered and `after` runs; with `awaited`, the program then
// shows that text before `last` runs. Then the input ends.
struct AfterTheFailure {
  std::string after;
  std::function<void()> meanwhile;
  const char* awaited = nullptr;
  std::string last;
};
ProgramRun runWithOneApplyLocked(MailWorld& m, const std::string& before, const std::string& change,
                                 const AfterTheFailure& then) {
  std::optional<StoreWriteLock> lock;
  int stage = 0;
  auto end = [&](int& input, const std::string& commands) {
    (void)feed(input, commands);
    ::close(input);
    input = -1;
    stage = 4;
  };
  ProgramRun run = m.world->runPiped([&](int& input, const std::string& transcript) {
    if (stage == 0) {
      if (feed(input, m.logOn + before + kReached)) stage = 1;
    } else if (stage == 1 && has(transcript, kReachedShown)) {
      lock.emplace(m.store);
      if (feed(input, change + "click 1001\n")) stage = 2;
    } else if (stage == 2 && has(transcript, kApplyFailed)) {
      lock.reset();
      if (then.meanwhile) then.meanwhile();
      if (then.awaited == nullptr) {
        end(input, "answer ok\n" + then.after);
      } else if (feed(input, "answer ok\n" + then.after)) {
        stage = 3;
      }
    } else if (stage == 3 && has(transcript, then.awaited)) {
      end(input, then.last);
    }
  });
  EXPECT_EQ(stage, 4) << run.transcript;
  return run;
}

// The user's own scripts for each setting: the stored value this session
// starts from (the signature is first applied), the change, and putting it back.
struct SettingScripts {
  std::string before;
  std::string change;
  std::string putBack;
  std::string expected;
};
SettingScripts scriptsFor(Setting setting) {
  switch (setting) {
    case Setting::Signature:
      return {"page 1\ntype 1011 Stored by this session\nclick 1001\n", "page 1\ntype 1011 Abandoned\n",
              "page 1\ntype 1011 Stored by this session\n", "Stored by this session"};
    case Setting::Redirection:
      return {"", "page 1\nclick 1009\nanswer ok\n", "page 1\nclick 1009\n", "on"};
    case Setting::SaveInSentItems:
      return {"", "page 4\nclick 1045\n", "page 4\nclick 1045\n", "on"};
  }
  return {};
}

struct PutBackCase {
  const char* name;
  Mail mail;
  Setting setting;
  bool byConnect;  // the put-back value goes with a Connect, else with Apply
};
void PrintTo(const PutBackCase& c, std::ostream* os) { *os << c.name; }

class PutBackAfterAFailedApply : public ::testing::TestWithParam<PutBackCase> {};

// The change the lock kept from the store and the user took back is not
// stored by the next Apply, nor by the Apply a Connect starts: the store
// holds what the page shows, and no further box is shown.
TEST_P(PutBackAfterAFailedApply, StoresWhatThePageShows) {
  const PutBackCase& c = GetParam();
  MailWorld m = mailWorld(c.mail, c.byConnect);
  const SettingScripts s = scriptsFor(c.setting);
  AfterTheFailure then;
  if (c.byConnect) {
    // Connect asks to apply the changes first, then connects.
    then.after = s.putBack + "click 1002\nanswer ok\n";
    then.awaited = kConfigured;
    then.last = std::string("answer ok\n") + kClose;
  } else {
    then.after = s.putBack + "click 1001\n" + kClose;
  }
  const ProgramRun run = runWithOneApplyLocked(m, s.before, s.change, then);
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(stored(c.mail, *m.world, c.setting), s.expected) << run.transcript;
  const std::vector<std::string> boxes = boxesShown(run.transcript);
  const auto failed = std::find(boxes.begin(), boxes.end(), kApplyFailed);
  ASSERT_NE(failed, boxes.end()) << run.transcript;
  const std::vector<std::string> later(failed + 1, boxes.end());
  if (c.byConnect) {
    ASSERT_EQ(later.size(), 2u) << run.transcript;  // "will be applied", then the end
    EXPECT_EQ(later[1], kConfigured);
  } else {
    EXPECT_TRUE(later.empty()) << run.transcript;
  }
}

// The Notes demo's IT policy sets Sent Items: its page offers no such change.
INSTANTIATE_TEST_SUITE_P(
    EachMailSystem, PutBackAfterAFailedApply,
    ::testing::Values(PutBackCase{"ExchangeSignature", Mail::Exchange, Setting::Signature, false},
                      PutBackCase{"ExchangeRedirection", Mail::Exchange, Setting::Redirection, false},
                      PutBackCase{"ExchangeSentItems", Mail::Exchange, Setting::SaveInSentItems, false},
                      PutBackCase{"ExchangeSignatureByConnect", Mail::Exchange, Setting::Signature, true},
                      PutBackCase{"NotesSignature", Mail::Notes, Setting::Signature, false},
                      PutBackCase{"NotesRedirection", Mail::Notes, Setting::Redirection, false},
                      PutBackCase{"NotesSignatureByConnect", Mail::Notes, Setting::Signature, true}),
    [](const auto& info) { return std::string(info.param.name); });

class OnTwoDesktops : public ::testing::TestWithParam<Mail> {};

// B's Apply of a new signature fails on the lock and B puts its stored
// signature back; A, on the other desktop, stores its own signature; B then
// applies only a redirection change: A's signature stays.
TEST_P(OnTwoDesktops, TheAbandonedSignatureDoesNotReplaceTheOtherDesktops) {
  const Mail mail = GetParam();
  MailWorld m = mailWorld(mail);
  const Desktop a = m.world->addDesktop("desktop-a");
  ProgramRun runA;
  AfterTheFailure then;
  then.after = std::string("page 1\ntype 1011 Stored on B\nclick 1009\nanswer ok\nclick 1001\n") + kClose;
  then.meanwhile = [&] {
    runA = m.world->runOn(a, m.logOn + "page 1\ntype 1011 Signed on A\nclick 1001\n" + kClose);
  };
  const ProgramRun runB = runWithOneApplyLocked(m, "page 1\ntype 1011 Stored on B\nclick 1001\n",
                                                "page 1\ntype 1011 Abandoned on B\n", then);
  ASSERT_EQ(runA.exitCode, 0) << runA.transcript;
  ASSERT_EQ(runB.exitCode, 0) << runB.transcript;
  EXPECT_EQ(stored(mail, *m.world, Setting::Signature), "Signed on A") << runB.transcript;
  EXPECT_EQ(stored(mail, *m.world, Setting::Redirection), "off") << runB.transcript;
}

INSTANTIATE_TEST_SUITE_P(EachMailSystem, OnTwoDesktops, ::testing::Values(Mail::Notes, Mail::Exchange),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// The selection messages of the mailbox's folder selection as stored (each
// with its folder's key and select time).
json storedSelection(const ExchangeWorld& world) {
  const json all = world.dump();
  for (const json& mailbox : all.value("mailboxes", json::array())) {
    for (const json& folder : mailbox.value("folders", json::array())) {
      if (folder.value("path", "") == "QuorvelHandheldInfo/QuorvelSynch")
        return folder.value("messages", json::array());
    }
  }
  return json::array();
}

// Selected Folders on the Advanced page, with tree item `item` turned.
std::string chooseFolder(int item) {
  return "page 4\nclick 1042\nclick 1043\nwait 116 for the folders\ntoggle 1078 " + std::to_string(item) +
         "\nclick 1\n";
}

const char* const kFolderChoiceNotSaved =
    "The folders you selected could not be saved. Please open Select Folders, choose your folders again and "
    "apply.";

// B chooses Inbox and its Apply meets the lock: B is told that the folders
// were not saved. A, on the other desktop, chooses Projects and applies. B
// then applies only a new signature: the mailbox keeps A's selection as A
// stored it.
TEST(AbandonedFolderChoice, IsToldAndLeavesTheSelectionTheOtherDesktopStored) {
  MailWorld m = mailWorld(Mail::Exchange);
  auto& world = static_cast<ExchangeWorld&>(*m.world);
  const Desktop a = world.addDesktop("desktop-a");
  std::optional<StoreWriteLock> lock;
  ProgramRun runA;
  json storedByA;
  int stage = 0;
  std::size_t answered = 0;
  const ProgramRun runB = world.runPiped([&](int& input, const std::string& transcript) {
    const std::vector<std::string> boxes = boxesShown(transcript);
    if (stage == 0) {
      if (feed(input, m.logOn + chooseFolder(1) + kReached)) stage = 1;
    } else if (stage == 1 && has(transcript, kReachedShown)) {
      lock.emplace(m.store);
      if (feed(input, "click 1001\n")) stage = 2;
    } else if (stage == 2 && boxes.size() > answered) {
      if (boxes[answered++] != kApplyFailed) {
        (void)feed(input, "answer ok\n");
        return;
      }
      lock.reset();
      runA = world.runOn(a, m.logOn + chooseFolder(2) + "click 1001\n" + kClose);
      storedByA = storedSelection(world);
      (void)feed(input, std::string("answer ok\npage 1\ntype 1011 Signed on B\nclick 1001\n") + kClose);
      ::close(input);
      input = -1;
      stage = 3;
    }
  });
  ASSERT_EQ(stage, 3) << runB.transcript;
  ASSERT_EQ(runA.exitCode, 0) << runA.transcript;
  ASSERT_EQ(runB.exitCode, 0) << runB.transcript;
  ASSERT_EQ(storedByA.size(), 1u) << runA.transcript;
  EXPECT_EQ(storedSelection(world), storedByA) << runB.transcript;
  EXPECT_EQ(stored(Mail::Exchange, world, Setting::Signature), "Signed on B");
  const std::vector<std::string> boxes = boxesShown(runB.transcript);
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), kFolderChoiceNotSaved), boxes.end()) << runB.transcript;
}

class SwitchedBackOn : public ::testing::TestWithParam<Mail> {};

// Redirection switched off and applied, then switched on again and applied
// in the same session: the store holds it off in between, and on at the end.
TEST_P(SwitchedBackOn, IsStoredOnAgain) {
  const Mail mail = GetParam();
  MailWorld m = mailWorld(mail);
  std::string between;
  int stage = 0;
  const ProgramRun run = m.world->runPiped([&](int& input, const std::string& transcript) {
    if (stage == 0) {
      if (feed(input, m.logOn + "page 1\nclick 1009\nanswer ok\nclick 1001\n" + kReached)) stage = 1;
    } else if (stage == 1 && has(transcript, kReachedShown)) {
      between = stored(mail, *m.world, Setting::Redirection);
      (void)feed(input, std::string("page 1\nclick 1009\nclick 1001\n") + kClose);
      ::close(input);
      input = -1;
      stage = 2;
    }
  });
  ASSERT_EQ(run.exitCode, 0) << run.transcript;
  EXPECT_EQ(between, "off") << run.transcript;
  EXPECT_EQ(stored(mail, *m.world, Setting::Redirection), "on") << run.transcript;
}

INSTANTIATE_TEST_SUITE_P(EachMailSystem, SwitchedBackOn, ::testing::Values(Mail::Notes, Mail::Exchange),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace qve2e
