/*
 * Tests showHelp with one Recorder installed as both the message box service and the help service.
 * The Recorder captures every box that is shown, along with the path and topic passed to the help
 * call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvn/show_help.h"
#include "ui/services.h"
#include "win/module.h"

namespace {

struct Recorder : ui::MessageBoxService, ui::HelpService {
  bool helpWorks = true;
  std::vector<ui::MessageBoxRequest> boxes;
  std::u16string path, topic;

  // Every box is recorded and answered with 1.
  int show(const ui::MessageBoxRequest& request) override {
    boxes.push_back(request);
    return 1;
  }
  bool showTopic(win::HWND, const std::u16string& p, const std::u16string& t) override {
    path = p;
    topic = t;
    // helpWorks decides whether the help call reports success.
    return helpWorks;
  }
};

void anchor() {}

TEST(ShowHelp, OpensTheFileNextToTheModule) {
  Recorder recorder;
  ui::ScopedServices services({.messageBox = &recorder, .help = &recorder});
  // The address of anchor finds the module that holds this test code.
  win::HMODULE self = win::ModuleFromAddress(reinterpret_cast<const void*>(&anchor));
  ASSERT_NE(self, nullptr);

  kvn::showHelp(nullptr, self, "QVConfig.chm", "html/general.htm");
  EXPECT_TRUE(recorder.boxes.empty());
  EXPECT_EQ(recorder.topic, u"html/general.htm");
  ASSERT_GT(recorder.path.size(), 12u);
  // The path ends with the separator followed by the file name, 13 characters in all.
  EXPECT_EQ(recorder.path.substr(recorder.path.size() - 13), u"/QVConfig.chm");

  recorder.helpWorks = false;
  kvn::showHelp(nullptr, self, "QVConfig.chm", "x");
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_EQ(recorder.boxes[0].text, u"Failed to load help file!");
  EXPECT_EQ(recorder.boxes[0].caption, u"Quorvel Relay Desktop");

  // A null module, and then an empty file name, each give the not-installed box, which brings the
  // count to three.
  kvn::showHelp(nullptr, nullptr, "QVConfig.chm", "x");
  kvn::showHelp(nullptr, self, "", "x");
  ASSERT_EQ(recorder.boxes.size(), 3u);
  EXPECT_EQ(recorder.boxes[2].text, u"Quorvel Relay Desktop is not installed properly\n(ShowHelp)");
}

}  // namespace
