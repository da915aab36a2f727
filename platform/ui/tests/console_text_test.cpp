// The console front end draws text from data visibly: a control character in
// a name, a caption or a typed line is shown as its escape and never reaches
// the terminal as a control.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ui/console.h"
#include "ui/menu.h"
#include "ui/services.h"
#include "win/utf.h"
#include "win/visible_text.h"

namespace ui {
namespace {

// Each hidden control in `text` other than the line feeds that end its lines,
// with where it is; empty when there is none.
std::string hiddenControlsIn(const std::string& text) {
  const auto wide = win::utf::fromUtf8(text, win::utf::Policy::reject);
  if (!wide) return "ill-formed UTF-8";
  std::string found;
  for (std::size_t i = 0; i < wide->size(); ++i) {
    if ((*wide)[i] != u'\n' && win::IsHiddenControl((*wide)[i]))
      found += " U+" + std::to_string(static_cast<unsigned>((*wide)[i])) + " at " + std::to_string(i);
  }
  return found;
}

struct HostileText {
  const char* name;
  std::u16string text;
  std::string shown;
  // In a text of several lines (a message box) a line break is a line break.
  std::string inLines;
};

// Around each, printable text that stays as it is, a letter beyond ASCII too.
const HostileText kHostileTexts[] = {
    {"window title", u"Zo\u00eb \x1b]0;owned\a!", "Zo\xc3\xab \\x1b]0;owned\\x07!", {}},
    {"clear screen", u"Zo\u00eb \x1b[2J!", "Zo\xc3\xab \\x1b[2J!", {}},
    {"hidden text", u"Zo\u00eb \x1b[8m!", "Zo\xc3\xab \\x1b[8m!", {}},
    {"c1 csi",
     u"Zo\u00eb \x9b"
     u"2J!",
     "Zo\xc3\xab \\x9b2J!",
     {}},
    {"delete and bell", u"Zo\u00eb \x7f\a!", "Zo\xc3\xab \\x7f\\x07!", {}},
    {"right-to-left override", u"Zo\u00eb \u202egnp.exe!", "Zo\xc3\xab \\u202egnp.exe!", {}},
    {"isolate and mark", u"Zo\u00eb \u2067x\u2069\u200f!", "Zo\xc3\xab \\u2067x\\u2069\\u200f!", {}},
    {"line break", u"Zo\u00eb \r\n== Fake ==!", "Zo\xc3\xab \\x0d\\x0a== Fake ==!",
     "Zo\xc3\xab \n  == Fake ==!"},
};

// How the console draws the dialogs below when they hold the text `c`, place by place.
std::vector<std::string> drawnForms(const HostileText& c) {
  const std::string& s = c.shown;
  const std::string& lines = c.inLines.empty() ? s : c.inLines;
  return {
      "== " + s + " (dialog 410) ==\n",                             // caption
      "[2001]  edit     " + s + " \"" + s + "\"\n",                 // label and field
      "[2002]  static   " + s + "\n",                               // a static text
      "[2003]  button   < " + s + " >\n",                           // a button
      "[2004]  check    [ ] " + s + "\n",                           // a check box
      "[2005]  radio    ( ) " + s + "\n",                           // a radio button
      "-- " + s + " --\n",                                          // a group box
      "\"" + s + "\"\n                   items: 0:" + s + "*\n",    // a combo box
      "list     " + s + " | Second\n",                              // column titles
      "0   " + s + " | " + s + "\n",                                // a list row
      "0     " + s + "\n",                                          // a tree item
      "== Message box: " + s + " (",                                // a message box
      "\n  " + lines + "\n  " + lines + "\n  buttons:",             // ... and its lines
      "== Open file: " + s + " ==\n",                               // a file dialog
      "  filter: " + s + "|*.x\n  default extension: " + s + "\n",  // ... its filter
      "  7     " + s + "\n",                                        // a menu item
      "[help] " + s + " :: " + s + "\n",                            // a help topic
      "(closed: " + s + ")\n",                                      // a closed dialog
      "== " + s + " (dialog 412) ==\n",                             // a property sheet
      "pages: *1:" + s + "*",                                       // its page titles
      "  -- " + s + " --\n",                                        // ... the page shown
  };
}

// Puts the one text everywhere the console draws a text of the dialog, and
// shows it in a message box, a file dialog, a menu and a help topic.
class HostileTextDialog : public Dialog {
 public:
  explicit HostileTextDialog(const std::u16string& text)
      : Dialog(DialogTemplate(410, text)
                   .add(ControlKind::Static, 2000, text)
                   .add(ControlKind::Edit, 2001)
                   .add(ControlKind::Static, 2002, text)
                   .add(ControlKind::Button, 2003, text)
                   .add(ControlKind::CheckBox, 2004, text)
                   .add(ControlKind::RadioButton, 2005, text)
                   .add(ControlKind::GroupBox, 2006, text)
                   .add(ControlKind::ComboBox, 2007)
                   .add(ControlKind::ListView, 2008, u"", Style::SingleSelection, {0, 0, 200, 48})
                   .add(ControlKind::TreeView, 2009)
                   .add(ControlKind::Button, 2010, u"Open")
                   .add(ControlKind::Button, 2011, u"Menu")
                   .add(ControlKind::Button, 2012, u"Help")
                   .add(ControlKind::Button, IDOK, u"OK", Style::DefaultButton)),
        _text(text) {}

 protected:
  bool onInitDialog() override {
    setItemText(2001, _text);
    comboBox(2007).addString(_text);
    comboBox(2007).setCurSel(0);
    ListView& list = listView(2008);
    list.insertColumn(0, _text, 100);
    list.insertColumn(1, u"Second", 100);
    list.insertItem(0, _text);
    list.setItemText(0, 1, _text);
    treeView(2009).insertItem(kTreeRoot, _text);
    return true;
  }
  void onCommand(int id, UINT code) override {
    if (id == 2003) {
      (void)messageBox(hwnd(), _text + u"\n" + _text, _text, MB_OKCANCEL);
    } else if (id == 2010) {
      FileDialogRequest request;
      request.owner = hwnd();
      request.title = _text;
      request.filter = _text + u"|*.x";
      request.defaultExtension = _text;
      (void)chooseFile(request);
    } else if (id == 2011) {
      (void)trackPopupMenu(Menu().add(7, _text), hwnd(), win::POINT{0, 0});
    } else if (id == 2012) {
      (void)showHelp(hwnd(), _text, _text);
    } else {
      Dialog::onCommand(id, code);
    }
  }

 private:
  std::u16string _text;
};

class HostileTextPage : public PropertyPage {
 public:
  HostileTextPage() : PropertyPage(DialogTemplate(411, u"").add(ControlKind::Static, 2020, u"page")) {}
};

TEST(ConsoleText, ControlsInAnyDrawnTextAreShownAsEscapes) {
  for (const HostileText& c : kHostileTexts) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    {
      ConsoleOptions options;
      options.commandTimeoutMs = 10000;
      ConsoleFrontEnd console(out, options);
      for (const char* step :
           {"click 2003", "answer ok", "click 2010", "file", "click 2011", "menu", "click 2012", "enter"})
        console.addScriptLine(step);
      HostileTextDialog dialog(c.text);
      EXPECT_EQ(dialog.runModal(), IDOK);
      EXPECT_EQ(console.exitCode(), 0) << console.failure();

      HostileTextPage page;
      PropertySheet sheet(c.text, PropertySheet::Buttons::OkCancel, 412);
      sheet.addPage(page, c.text);
      console.addScriptLine("enter");
      EXPECT_EQ(sheet.runModal(), IDOK);
    }
    const std::string text = out.str();
    EXPECT_EQ(hiddenControlsIn(text), "") << text;
    for (const std::string& drawn : drawnForms(c))
      EXPECT_NE(text.find(drawn), std::string::npos) << "missing: " << drawn << "\n" << text;
  }
}

// A multi-line edit's own line breaks are its lines; any other control in it,
// a carriage return alone included, is shown.
TEST(ConsoleText, AMultiLineEditKeepsItsLinesAndShowsOtherControls) {
  class Notes : public Dialog {
   public:
    Notes() : Dialog(DialogTemplate(413, u"Notes").add(ControlKind::Edit, 2030, u"", Style::MultiLine)) {}

   protected:
    bool onInitDialog() override {
      setItemText(2030, u"first\x1b[2J\r\nsecond\rstill\x9b\nthird");
      return true;
    }
  };
  std::ostringstream out;
  {
    ConsoleFrontEnd console(out);
    Notes dialog;
    ASSERT_TRUE(dialog.create());
    console.refresh();
    dialog.destroy();
  }
  const std::string text = out.str();
  EXPECT_EQ(hiddenControlsIn(text), "") << text;
  EXPECT_NE(text.find("(lines)\n"
                      "                   | first\\x1b[2J\n"
                      "                   | second\\x0dstill\\x9b\n"
                      "                   | third\n"),
            std::string::npos)
      << text;
}

// What a script says and what the console says back about it: comment lines,
// echoed commands, refusals, and the reason the script stopped.
TEST(ConsoleText, TheTranscriptShowsControlsInScriptLinesAsEscapes) {
  std::ostringstream out;
  std::string failure;
  {
    ConsoleOptions options;
    options.echoCommands = true;
    options.commandTimeoutMs = 10000;
    ConsoleFrontEnd console(out, options);
    console.addScriptLine("# next: \x1b]0;owned\a");
    console.addScriptLine("type 2001 \x1b[8m\xc2\x9b");
    console.addScriptLine("choose 2007 \xe2\x80\xaemissing");
    HostileTextDialog dialog(u"Plain");
    EXPECT_EQ(dialog.runModal(), -1);
    EXPECT_EQ(dialog.itemText(2001), u"\x1b[8m\x9b");  // the text itself is kept as typed
    failure = console.failure();
    win::MSG msg;
    EXPECT_TRUE(win::PeekMessageW(&msg, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  }
  const std::string text = out.str();
  EXPECT_EQ(hiddenControlsIn(text), "") << text;
  EXPECT_NE(text.find("# next: \\x1b]0;owned\\x07\n"), std::string::npos) << text;
  EXPECT_NE(text.find("> type 2001 \\x1b[8m\\x9b\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[2001]  edit     Plain \"\\x1b[8m\\x9b\"\n"), std::string::npos) << text;
  const std::string stopped =
      "line 3: choose 2007 \\u202emissing: combo box 2007 has no item \"\\u202emissing\"";
  EXPECT_EQ(failure, stopped);
  EXPECT_NE(text.find("! " + stopped + "\n(script stopped)"), std::string::npos) << text;
}

}  // namespace
}  // namespace ui
