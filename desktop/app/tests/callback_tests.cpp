// The callbacks handed to the plug-ins: what each posts to the main dialog
// and answers, called from a worker thread as the link calls them.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "CapturedLog.h"
#include "controllers/application_controller.h"
#include "controllers/link_callbacks.h"
#include "controllers/server_callbacks.h"
#include "dialogs/window_messages.h"
#include "pages/filters_page.h"
#include "ui/test_driver.h"
#include "win/testing/ansi_code_page.h"

namespace qvtest {
namespace {

using namespace qvconfig;
using Bytes = std::vector<unsigned char>;

// One posted message. The defaulted equality lets whole vectors of posts be compared in a single
// EXPECT_EQ.
struct Posted {
  win::UINT message;
  win::WPARAM wParam;
  win::LPARAM lParam;
  bool operator==(const Posted&) const = default;
};

// Stands in for the main dialog: records the program's messages.
class RecordingDialog final : public ui::Dialog {
 public:
  RecordingDialog() : ui::Dialog(ui::DialogTemplate(kMainDialogTemplate, u"Main")) {}
  std::vector<Posted> posted;

 protected:
  std::optional<win::LRESULT> onMessage(ui::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
    // Only messages from WM_LINK_SIGNAL through WM_START_PLUGINS are recorded. Returning nullopt
    // leaves every message to the base dialog's default handling.
    if (message >= WM_LINK_SIGNAL && message <= WM_START_PLUGINS) posted.push_back({message, wParam, lParam});
    return std::nullopt;
  }
};

class Callbacks : public ::testing::Test {
 protected:
  // An empty AppOptions is enough, because these tests call the callbacks directly and never call
  // run().
  Callbacks() : _app(AppOptions{}) {
    EXPECT_TRUE(_dialog.create());
    // The recording dialog takes the place of the main dialog, so the callbacks' posts land in
    // posted.
    _app.attachDialog(&_dialog, nullptr);
    // Cleared after set-up, so the log checks see only what the test's callbacks wrote.
    qvlog::testing::clearLog();
  }
  ~Callbacks() override {
    // Detached before destruction, so the controller holds no pointer to a destroyed dialog.
    _app.attachDialog(nullptr, nullptr);
    _dialog.destroy();
  }

  // Calls `callback` on a worker thread, as the link does, then takes the posts.
  template <class Callback>
  int onWorker(Callback callback, int status, const Bytes& reply, bool nullReply = false,
               std::optional<int> length = std::nullopt) {
    int result = 0;
    // nullReply and length let a case pass a pointer and a size that do not match, such as a null
    // pointer with length 5.
    const unsigned char* data = nullReply ? nullptr : reply.data();
    const int size = length.value_or(static_cast<int>(reply.size()));
    // The callback runs off the test thread, as the link would call it. join makes its result and
    // posts complete before the pump delivers them to the dialog.
    std::thread worker([&] { result = callback(&_app.linkCallbacks(), status, data, size); });
    worker.join();
    _driver.pumpUntilIdle();
    return result;
  }

  // Declared first, so the driver is destroyed after the dialog and the controller.
  ui::TestDriver _driver;
  RecordingDialog _dialog;
  ApplicationController _app;
};

// A capabilities reply: the PIN record and the password record.
Bytes capabilities(std::uint32_t pin, std::uint8_t flags, std::uint8_t attempts, std::uint8_t encoding) {
  // Only pin, flags, attempts and encoding change between cases. The pin is written most
  // significant byte first, so 0x2A0B1C3D appears as 2A 0B 1C 3D.
  return {0x10,
          0x01,
          0x07,
          0x10,
          0x04,
          static_cast<unsigned char>(pin >> 24),
          static_cast<unsigned char>(pin >> 16),
          static_cast<unsigned char>(pin >> 8),
          static_cast<unsigned char>(pin),
          0x00,
          0x06,
          0x0A,
          0x10,
          0x01,
          flags,
          0x20,
          0x01,
          attempts,
          0x30,
          0x01,
          encoding,
          0x00};
}

TEST_F(Callbacks, DeviceCapabilitiesAnswerByStatusAndBook) {
  struct Case {
    const char* name;
    int status;
    Bytes reply;
    int result;
    std::vector<Posted> posted;
  };
  // Each case gives the callback's return value and the posts it makes. A non-zero link status is
  // returned and posted unchanged with no parsing; in the PIN case the PIN comes back as lParam.
  const Case cases[] = {
      {"connection reset: no parsing", 752, {}, 752, {{WM_LINK_GET_DEV_CAPS_COMPLETED, 752, 0}}},
      {"no password, PIN",
       0,
       capabilities(0x2A0B1C3D, 0, 0, 0),
       0,
       {{WM_LINK_GET_DEV_CAPS_COMPLETED, 0, 0x2A0B1C3D}}},
      {"no password, PIN 0", 0, capabilities(0, 0, 0, 0), 748, {{WM_LINK_GET_DEV_CAPS_COMPLETED, 748, 0}}},
      {"flag bit 0", 0, capabilities(7, 1, 0, 0), 747, {{WM_LINK_GET_DEV_CAPS_COMPLETED, 747, 0}}},
      {"password encoding 16", 0, capabilities(7, 2, 3, 16), 751, {{WM_LINK_GET_DEV_CAPS_COMPLETED, 751, 0}}},
      {"locked, no attempts left",
       0,
       capabilities(7, 2, 0, 0),
       750,
       {{WM_LINK_GET_DEV_CAPS_COMPLETED, 750, 0}}},
      {"locked: ask for the password", 0, capabilities(7, 2, 3, 0), 0, {{WM_LINK_DEVICE_PASSWORD, 0, 0}}},
      {"unreadable reply",
       0,
       {0x01, 0x02},
       kBookNoMarker,
       {{WM_LINK_GET_DEV_CAPS_COMPLETED, static_cast<win::WPARAM>(kBookNoMarker), 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _dialog.posted.clear();
    // The data book is reset for each case, so one case's parsed reply cannot affect the next.
    _app.deviceCapabilities() = DeviceCapabilitiesDataBook{};
    // An empty reply is passed as a null pointer with length 0.
    EXPECT_EQ(onWorker(&getDevCapsCallback, c.status, c.reply, c.reply.empty()), c.result);
    EXPECT_EQ(_dialog.posted, c.posted);
  }
  // These log lines come from the cases above and are checked once, after the loop.
  EXPECT_TRUE(qvlog::testing::logContains("LM_5036\tDevice is password protected"));
  EXPECT_TRUE(qvlog::testing::logContains("LM_5040\tDevice password encoding is not supported."));
}

TEST_F(Callbacks, BadReplyPairsAndMissingContextsPostNothing) {
  const Bytes some = {0x10};
  // A pointer and length that do not match are rejected with -2 before anything is posted. A null
  // context gives -1 from every callback.
  EXPECT_EQ(onWorker(&getDevCapsCallback, 0, some, false, -2), -2);  // pointer with a negative length
  EXPECT_EQ(onWorker(&getDevCapsCallback, 0, some, true, 5), -2);    // null pointer with a length
  EXPECT_TRUE(_dialog.posted.empty());
  EXPECT_EQ(getDevCapsCallback(nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(linkSignalCallback(nullptr, 1), -1);
  EXPECT_EQ(bulkLoadLoadCallback(nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(itPolicyCallback(nullptr, "x"), -1);
  EXPECT_EQ(itPolicyCallback(&_app.mailServerCallbacks(), nullptr), -1);
  EXPECT_EQ(filtersBlobCallback(nullptr, nullptr, 0), -1);
}

TEST_F(Callbacks, BulkLoadRepliesPostTheNextStepOrALinkError) {
  // One readable control reply serves every success case. Each failing case differs only in
  // status, bytes or the disconnected flag.
  const Bytes control = {0x10, 0x01, 0x07, 0x10, 0x01, 0x02, 0x20, 0x01, 0x01, 0x00};
  struct Case {
    const char* name;
    int (*callback)(void*, int, const unsigned char*, int);
    int status;
    Bytes reply;
    bool disconnected;
    int result;
    Posted posted;
  };
  const Case cases[] = {
      {"begin", &bulkLoadStartCallback, 0, control, false, 0, {WM_LINK_BULK_LOAD_START_COMPLETED, 0, 0}},
      {"block", &bulkLoadLoadCallback, 0, control, false, 0, {WM_LINK_BULK_LOAD_LOAD_COMPLETED, 0, 0}},
      {"end", &bulkLoadEndCallback, 0, control, false, 0, {WM_LINK_CICAL_BULK_LOAD_END_COMPLETED, 0, 0}},
      {"failed request", &bulkLoadLoadCallback, 1, control, false, 1001, {WM_LINK_ERROR, 1001, 0}},
      {"unreadable book", &bulkLoadLoadCallback, 0, {0x01}, false, 1002, {WM_LINK_ERROR, 1002, 0}},
      {"no bytes", &bulkLoadLoadCallback, 0, {}, false, 1003, {WM_LINK_ERROR, 1003, 0}},
      {"pulled out meanwhile", &bulkLoadLoadCallback, 0, control, true, 1001, {WM_LINK_ERROR, 1001, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _dialog.posted.clear();
    // The disconnected flag and the watchdog are set for each case, because a callback may clear
    // them.
    _app.deviceDisconnected = c.disconnected;
    _app.bulkLoadWatchdog = true;
    EXPECT_EQ(onWorker(c.callback, c.status, c.reply, c.reply.empty()), c.result);
    EXPECT_EQ(_dialog.posted, std::vector<Posted>{c.posted});
    // Every case leaves the flag clear; the pulled-out case does so after turning it into its
    // single WM_LINK_ERROR.
    EXPECT_FALSE(_app.deviceDisconnected);  // a disconnection is reported once
  }
  // Only a completed begin request clears the watchdog.
  _app.bulkLoadWatchdog = true;
  onWorker(&bulkLoadStartCallback, 0, control);
  EXPECT_FALSE(_app.bulkLoadWatchdog);
  _app.bulkLoadWatchdog = true;
  onWorker(&bulkLoadEndCallback, 0, control);
  EXPECT_TRUE(_app.bulkLoadWatchdog);
  EXPECT_TRUE(qvlog::testing::logContains("LM_6510\tInvalid Control Book returned."));
  EXPECT_TRUE(qvlog::testing::logContains("LM_6511\tNo Data returned by device."));
}

TEST_F(Callbacks, SignalAndDesktopDataPostTheirValues) {
  std::thread worker([&] {
    // Both calls run on one worker, so their posts arrive in call order. The desktop-data status
    // 752 is returned and posted unchanged.
    EXPECT_EQ(linkSignalCallback(&_app.linkCallbacks(), 1), 0);
    EXPECT_EQ(setDesktopDataCallback(&_app.linkCallbacks(), 752, nullptr, 0), 752);
  });
  worker.join();
  _driver.pumpUntilIdle();
  EXPECT_EQ(_dialog.posted,
            (std::vector<Posted>{{WM_LINK_SIGNAL, 1, 0}, {WM_LINK_SET_DESKTOP_DATA_COMPLETED, 752, 0}}));
}

TEST_F(Callbacks, ItPolicyTextIsAWarningAndAnEmptyOneShowsNothing) {
  // Called on the test thread. An empty policy text shows no box; a non-empty one shows a warning
  // box with the text exactly as given.
  EXPECT_EQ(itPolicyCallback(&_app.mailServerCallbacks(), ""), 0);
  EXPECT_TRUE(_driver.messageBoxes().empty());
  EXPECT_EQ(itPolicyCallback(&_app.mailServerCallbacks(), "Devices must be locked."), 0);
  ASSERT_EQ(_driver.messageBoxes().size(), 1u);
  EXPECT_EQ(_driver.messageBoxes()[0].text, u"Devices must be locked.");
  EXPECT_EQ(_driver.messageBoxes()[0].icon, "warning");
}

TEST_F(Callbacks, TextsAreCopiedForTheirCallers) {
  // Windows-1252 bytes, in any locale.
  const win::testing::AnsiCodePagePin windows1252;
  std::string routing;
  // The routing text is copied verbatim into the caller's string, and a null text returns -1.
  EXPECT_EQ(routingTextCallback(&routing, "S12345"), 0);
  EXPECT_EQ(routing, "S12345");
  EXPECT_EQ(routingTextCallback(&routing, nullptr), -1);

  DeliveredAddress address;
  EXPECT_EQ(addressTextCallback(&address, "J\xF6rg@example.com"), 0);  // ANSI text
  EXPECT_TRUE(address.delivered);
  EXPECT_EQ(address.text, u"J\u00F6rg@example.com");

  _app.generalPC().setSignatureText("old");
  // The signature replaces the General page's text. A null one returns -1 and leaves the previous
  // text in place.
  EXPECT_EQ(signatureTextCallback(&_app.mailServerCallbacks(), "Sent from my handheld"), 0);
  EXPECT_EQ(_app.generalPC().signatureText(), "Sent from my handheld");
  EXPECT_EQ(signatureTextCallback(&_app.mailServerCallbacks(), nullptr), -1);
  EXPECT_EQ(_app.generalPC().signatureText(), "Sent from my handheld");
}

TEST_F(Callbacks, FilterBlobsReplaceTheListOnlyWhenTheyRead) {
  FiltersPage page;
  // One rule built by the writer.
  FilterRule rule;
  ASSERT_EQ(rule.set(u"Boss", 4, u"boss@example.com", 16, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0, 0, 1), 0);
  std::vector<std::uint8_t> blob;
  struct Source {
    FilterRule* rule;
  } source{&rule};
  // The enumerator hands the one rule to the writer and sets forwarding off, which the page must
  // then report after reading.
  auto enumerate = [](void* context, FilterRecordCallback add, void* cursor, bool* forward) {
    *forward = false;
    return static_cast<Source*>(context)->rule->deliver(add, cursor);
  };
  // The keep callback copies the finished blob into the vector passed as its context.
  auto keep = [](void* context, const std::uint8_t* data, int length) {
    static_cast<std::vector<std::uint8_t>*>(context)->assign(data, data + length);
    return 0;
  };
  ASSERT_EQ(buildFilterBlob(enumerate, &source, keep, &blob), 0);

  EXPECT_EQ(filtersBlobCallback(&page, blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(page.rules().size(), 1u);
  EXPECT_EQ(page.rules()[0].name, u"Boss");
  EXPECT_FALSE(page.forwardByDefault());

  // A broken blob reports the reader's result and keeps the list.
  std::vector<std::uint8_t> broken(blob.begin(), blob.end() - 3);
  EXPECT_NE(filtersBlobCallback(&page, broken.data(), static_cast<int>(broken.size())), 0);
  EXPECT_EQ(page.rules().size(), 1u);
  // A null pointer with a non-zero length returns 1 and keeps the list as well.
  EXPECT_EQ(filtersBlobCallback(&page, nullptr, 4), 1);
  EXPECT_EQ(page.rules().size(), 1u);

  // An empty blob is an empty rule set.
  EXPECT_EQ(filtersBlobCallback(&page, nullptr, 0), 0);
  EXPECT_TRUE(page.rules().empty());
}

}  // namespace
}  // namespace qvtest
