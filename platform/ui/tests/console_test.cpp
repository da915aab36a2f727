// The console front end fed by scripts: what it draws and what it does.
#include "ui/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <thread>

#include "ui/user_input.h"

namespace ui {
namespace {

constexpr UINT WM_STEP = win::WM_APP + 1;
constexpr UINT WM_DONE = win::WM_APP + 2;

// Deletes after asking, and runs work on a thread that reports progress by posting.
class DemoDialog : public Dialog {
 public:
  DemoDialog()
      : Dialog(DialogTemplate(400, u"Console demo")
                   .add(ControlKind::Static, 1000, u"Name:")
                   .add(ControlKind::Edit, 1001)
                   .add(ControlKind::Edit, 1008, u"", Style::Password)
                   .add(ControlKind::CheckBox, 1002, u"Forward")
                   .add(ControlKind::ListView, 1005, u"", Style::SingleSelection, {0, 0, 200, 48})
                   .add(ControlKind::Button, 1003, u"Delete")
                   .add(ControlKind::Button, 1004, u"Work")
                   .add(ControlKind::ProgressBar, 1007)
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)) {}
  ~DemoDialog() override {
    if (_worker.joinable()) _worker.join();
  }
  std::u16string name;
  bool deleted = false;

 protected:
  bool onInitDialog() override {
    ListView& list = listView(1005);
    list.insertColumn(0, u"Rule", 120);
    list.insertItem(0, u"Boss");
    list.setStateImage(0, 2);
    list.insertItem(1, u"News");
    list.setStateImage(1, 1);
    return true;
  }
  void onCommand(int id, UINT code) override {
    if (id == 1003 && messageBox(hwnd(), u"Delete the rule?", u"Demo", MB_YESNO | MB_ICONQUESTION) == IDYES) {
      deleted = true;
      listView(1005).deleteItem(0);
    } else if (id == 1004) {
      enableItem(IDOK, false);
      progressBar(1007).setRange(0, 4);
      win::HWND self = hwnd();
      _worker = std::thread([self] {
        for (int i = 1; i <= 4; ++i) win::PostMessageW(self, WM_STEP, static_cast<win::WPARAM>(i), 0);
        win::PostMessageW(self, WM_DONE, 0, 0);
      });
    } else {
      Dialog::onCommand(id, code);
    }
  }
  std::optional<win::LRESULT> onMessage(UINT message, win::WPARAM wParam, win::LPARAM) override {
    if (message == WM_STEP) progressBar(1007).setPos(static_cast<int>(wParam));
    if (message == WM_DONE) enableItem(IDOK, true);
    return std::nullopt;
  }
  void onNotify(Notification& n) override {
    if (n.code == NotifyCode::Click && n.hit == HitArea::StateIcon) {
      ListView& list = listView(1005);
      list.setStateImage(n.row, list.stateImage(n.row) == 2 ? 1 : 2);
    }
  }
  void onOK() override {
    name = itemText(1001);
    Dialog::onOK();
  }

 private:
  std::thread _worker;
};

TEST(Console, ScriptDrivesTheDialogAndTheTextShowsEachStep) {
  std::ostringstream out;
  {
    ConsoleOptions options;
    options.echoCommands = true;
    options.commandTimeoutMs = 10000;
    ConsoleFrontEnd console(out, options);
    std::istringstream script(
        "# a comment line\n"
        "type 1001 Ada  Lovelace\n"
        "type 1008 secret\n"
        "toggle 1005 1\n"
        "click 1003\n"
        "answer yes\n"
        "click 1004\n"
        "click 1\n");
    console.addScript(script);
    DemoDialog dialog;
    EXPECT_EQ(dialog.runModal(), IDOK);
    EXPECT_EQ(dialog.name, u"Ada  Lovelace");
    EXPECT_TRUE(dialog.deleted);
    EXPECT_FALSE(console.quitRequested());
  }
  std::string text = out.str();
  EXPECT_NE(text.find("== Console demo (dialog 400) =="), std::string::npos) << text;
  EXPECT_NE(text.find("[1000]  static   Name:"), std::string::npos) << text;
  EXPECT_NE(text.find("[1001]  edit     \"Ada  Lovelace\""), std::string::npos) << text;
  EXPECT_NE(text.find("[1008]  edit     \"******\""), std::string::npos) << text;  // masked
  EXPECT_EQ(text.find("secret\""), std::string::npos) << text;
  EXPECT_NE(text.find("  1   [x] News"), std::string::npos) << text;  // the state image click took effect
  EXPECT_NE(text.find("== Message box: Demo (question) =="), std::string::npos) << text;
  EXPECT_NE(text.find("buttons: [Yes] No"), std::string::npos) << text;
  EXPECT_NE(text.find("> answer yes"), std::string::npos) << text;
  EXPECT_NE(text.find("[1007]  progress [" + std::string(30, '#') + "] 100%"), std::string::npos) << text;
  EXPECT_NE(text.find("(closed: Console demo)"), std::string::npos) << text;
  EXPECT_EQ(text.find("! "), std::string::npos) << text;
}

TEST(Console, AProgressBarAloneIsRedrawnInPlace) {
  std::ostringstream out;
  ConsoleFrontEnd console(out);
  DemoDialog dialog;
  ASSERT_TRUE(dialog.create());
  console.refresh();
  ProgressBar& bar = dialog.progressBar(1007);
  bar.setRange(0, 100);
  std::size_t before = out.str().size();
  bar.setPos(50);
  console.refresh();
  bar.setPos(100);
  console.refresh();
  EXPECT_EQ(out.str().substr(before), "\r  [1007] [" + std::string(15, '#') + std::string(15, '.') +
                                          "] 50%   " + "\r  [1007] [" + std::string(30, '#') + "] 100%   ");
  dialog.setItemText(1000, u"Done:");  // anything else: the line is finished and the dialog drawn again
  console.refresh();
  EXPECT_NE(out.str().find("100%   \n== Console demo"), std::string::npos) << out.str();
  dialog.destroy();
}

TEST(Console, ScriptEndQuitsAndACommandThatNeverFitsIsGivenUp) {
  std::ostringstream out;
  {
    ConsoleOptions options;
    options.echoCommands = true;
    options.commandTimeoutMs = 0;
    ConsoleFrontEnd console(out, options);
    console.addScriptLine("click 4242");  // no such control: given up
    console.addScriptLine("bogus");
    DemoDialog dialog;
    EXPECT_EQ(dialog.runModal(), -1);  // the end of the script quits
    EXPECT_TRUE(console.quitRequested());
    win::MSG msg;
    EXPECT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  }
  std::string text = out.str();
  EXPECT_NE(text.find("! gave up waiting for: click 4242 (there is no control 4242)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("! unknown command \"bogus\""), std::string::npos) << text;
  EXPECT_NE(text.find("(end of script)"), std::string::npos) << text;
}

TEST(Console, TerminalInputIsReadOnItsOwnThreadAndRefusalsAreImmediate) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string input = "type 1001 from the pipe\nclick 1008\nkeys abc\nclick 1\n";
  ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  std::ostringstream out;
  DemoDialog dialog;
  {
    ConsoleFrontEnd console(out);
    console.startReading(fds[0]);
    EXPECT_EQ(dialog.runModal(), IDOK);
    EXPECT_EQ(console.cursor().keys(), 3);
    console.stopReading();
  }
  ::close(fds[0]);
  EXPECT_EQ(dialog.name, u"from the pipe");
  EXPECT_NE(out.str().find("! cannot click control 1008 (edit)"), std::string::npos) << out.str();
}

class FolderPage : public PropertyPage {
 public:
  FolderPage() : PropertyPage(DialogTemplate(116, u"").add(ControlKind::TreeView, 1078)) {}

 protected:
  bool onInitDialog() override {
    TreeView& tree = treeView(1078);
    TreeItem inbox = tree.insertItem(kTreeRoot, u"Inbox", 0, 2);
    tree.insertItem(inbox, u"Work", 0, 1);
    tree.insertItem(kTreeRoot, u"Sent", 0, 1);
    return true;
  }
  void onNotify(Notification& n) override {
    if (n.code == NotifyCode::Click && n.hit == HitArea::StateIcon) {
      TreeView& tree = treeView(1078);
      tree.setStateImage(n.item, tree.stateImage(n.item) == 2 ? 1 : 2);
    }
  }
};

class NamePage : public PropertyPage {
 public:
  NamePage()
      : PropertyPage(DialogTemplate(109, u"")
                         .add(ControlKind::Edit, 1011, u"", Style::MultiLine)
                         .add(ControlKind::ComboBox, 1069)) {}

 protected:
  bool onInitDialog() override {
    comboBox(1069).addString(u"Low");
    comboBox(1069).addString(u"High");
    return true;
  }
};

TEST(Console, PropertySheetPagesTreesAndCombosAreDrawnAndOperated) {
  std::ostringstream out;
  NamePage general;
  FolderPage folders;
  PropertySheet sheet(u"Settings", PropertySheet::Buttons::OkCancel, 108);
  sheet.addPage(general, u"General");
  sheet.addPage(folders, u"Folders");
  {
    ConsoleOptions options;
    options.echoCommands = true;
    ConsoleFrontEnd console(out, options);
    console.addScriptLine("type 1011 first line\\nsecond line");
    console.addScriptLine("choose 1069 high");
    console.addScriptLine("page 2");
    console.addScriptLine("expand 1078 0");
    console.addScriptLine("toggle 1078 1");
    console.addScriptLine("enter");
    EXPECT_EQ(sheet.runModal(), IDOK);
  }
  EXPECT_EQ(general.itemText(1011), u"first line\r\nsecond line");
  std::string text = out.str();
  EXPECT_NE(text.find("pages: *1:General* 2:Folders"), std::string::npos) << text;
  EXPECT_NE(text.find("| first line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("| second line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("items: 0:Low 1:High*"), std::string::npos) << text;
  EXPECT_NE(text.find("pages: 1:General *2:Folders*"), std::string::npos) << text;
  EXPECT_NE(text.find("0   - [x] Inbox"), std::string::npos) << text;
  EXPECT_NE(text.find("1       [x] Work"), std::string::npos) << text;
  EXPECT_EQ(text.find("! "), std::string::npos) << text;
}

TEST(KeyboardCursor, EveryKeyMovesTheCursorSomewhereNewOneReadAtATime) {
  KeyboardCursor cursor(ScreenSize{800, 600});
  std::set<std::pair<int, int>> seen;
  auto start = cursor.cursorPos();
  ASSERT_TRUE(start);
  EXPECT_EQ(cursor.cursorPos()->x, start->x);  // no key: the cursor stays
  seen.insert({start->x, start->y});
  win::POINT last = *start;
  // Keys typed in a burst are handed out one move per read.
  for (int i = 0; i < 200; ++i) {
    cursor.keyPressed(static_cast<char32_t>('a' + i % 3), std::chrono::microseconds(i % 2 == 0 ? 0 : 123456));
  }
  EXPECT_EQ(cursor.pendingMoves(), 200);
  for (int i = 0; i < 200; ++i) {
    auto p = cursor.cursorPos();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->x != last.x || p->y != last.y);
    EXPECT_TRUE(p->x >= 0 && p->x < 800 && p->y >= 0 && p->y < 600);
    last = *p;
    seen.insert({p->x, p->y});
  }
  EXPECT_GT(seen.size(), 100u);
  EXPECT_EQ(cursor.pendingMoves(), 0);
}

}  // namespace
}  // namespace ui
