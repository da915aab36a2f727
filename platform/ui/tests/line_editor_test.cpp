// The console's command line: what keys do to the text, the history and the drawing.
#include "ui/line_editor.h"

#include <gtest/gtest.h>

#include <string>

namespace ui {
namespace {

// Feeds `keys`; returns the line Enter finished (or the text so far without Enter).
std::string typeKeys(LineEditor& editor, const std::string& keys) {
  for (char c : keys) {
    if (editor.feed(static_cast<unsigned char>(c)) == LineEditor::Result::Line) return editor.takeLine();
  }
  return editor.text();
}

TEST(LineEditor, KeysEditTheLineAndEscapeSequencesNeverBecomeText) {
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
  };
  const Case cases[] = {
      {"plain text", "click 1002\r", "click 1002"},
      {"arrows move the cursor", "clck\x1b[D\x1b[Di\n", "click"},
      {"arrows in application mode", "ab\x1bOD\x1bODX\x1bOCY\r", "XaYb"},
      {"home, end and delete", "bc\x1b[Ha\x1b[F!\x1b[D\x1b[3~\r", "abc"},
      {"home and end as ~ keys", "b\x1b[1~a\x1b[4~c\r", "abc"},
      {"backspace drops a whole character",
       "caf\xc3\xa9\x7f"
       "e\r",
       "cafe"},
      {"left over a two-byte character", "\xc3\xa9\x1b[Dx\r", "x\xc3\xa9"},
      {"ctrl-u drops what is before the cursor", "junk\x15ok\r", "ok"},
      {"ctrl-a, ctrl-e and ctrl-k",
       "bc\x01"
       "a\x05!\x02\x0b\r",
       "abc"},
      {"page up, insert and function keys do nothing", "a\x1b[5~\x1b[2~\x1b[15~\x1b[1;5Cb\r", "ab"},
      {"alt chords do nothing", "a\x1bxb\r", "ab"},
      {"tab and other control keys do nothing", "a\tb\x0c\r", "ab"},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    EXPECT_EQ(typeKeys(editor, c.keys), c.line) << c.name;
    EXPECT_TRUE(editor.text().empty()) << c.name;
  }
}

TEST(LineEditor, UpAndDownWalkTheHistoryAndKeepTheLineBeingTyped) {
  LineEditor editor;
  typeKeys(editor, "first\r");
  typeKeys(editor, "second\r");
  typeKeys(editor, "second\r");  // a repeat is kept once
  typeKeys(editor, "   \r");     // a blank line is not kept
  EXPECT_EQ(editor.history(), (std::vector<std::string>{"first", "second"}));
  typeKeys(editor, "draft");
  typeKeys(editor, "\x1b[A");
  EXPECT_EQ(editor.text(), "second");
  typeKeys(editor, "\x1b[A\x1b[A");  // stops at the oldest
  EXPECT_EQ(editor.text(), "first");
  typeKeys(editor, "\x1b[B\x1b[B");
  EXPECT_EQ(editor.text(), "draft");
  EXPECT_EQ(typeKeys(editor, "\x10!\r"), "second!");  // Ctrl-P, then an edit of the recalled line
  EXPECT_EQ(editor.history().back(), "second!");
}

TEST(LineEditor, ALoneEscapeIsTheEscapeKeyAndCtrlDEndsAnEmptyLine) {
  LineEditor editor;
  EXPECT_EQ(editor.feed(0x1B), LineEditor::Result::Pending);
  EXPECT_TRUE(editor.escapePending());
  EXPECT_TRUE(editor.escapeTimedOut());
  EXPECT_FALSE(editor.escapePending());
  EXPECT_EQ(typeKeys(editor, "ab\x04"), "ab");  // not empty: Ctrl-D deletes at the cursor (nothing there)
  editor.clear();
  EXPECT_EQ(editor.feed(0x04), LineEditor::Result::EndOfInput);
}

TEST(LineEditor, TheTextTypedIntoAPasswordEditIsMaskedAndForgotten) {
  LineEditor editor;
  editor.setMaskedIds({1112});
  typeKeys(editor,
           "type 1112 s\xc3\xa9"
           "cret");
  EXPECT_EQ(editor.shown(), "type 1112 ******");
  EXPECT_EQ(editor.redraw("> "), "\r> type 1112 ******\x1b[K");
  typeKeys(editor, "\x1b[D\x1b[D");
  EXPECT_EQ(editor.redraw("> "), "\r> type 1112 ******\x1b[K\x1b[2D");
  EXPECT_EQ(typeKeys(editor, "\r"),
            "type 1112 s\xc3\xa9"
            "cret");
  EXPECT_TRUE(editor.history().empty());
  EXPECT_EQ(typeKeys(editor, "type 1113 shown\r"), "type 1113 shown");
  EXPECT_EQ(editor.history().size(), 1u);

  const std::set<int> ids{1112};
  EXPECT_EQ(maskTypedText("TYPE\t1112  two words", ids), "TYPE\t1112 **********");
  EXPECT_EQ(maskTypedText("type 1112", ids), "type 1112");
  EXPECT_EQ(maskTypedText("type 11120 text", ids), "type 11120 text");
  EXPECT_EQ(maskTypedText("click 1112 text", ids), "click 1112 text");
}

// The terminal is told only what changed: a paste writes each character
// once, an edit rewrites from the first changed character, and a cursor move
// is a move.
TEST(LineEditor, UpdatesWriteOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::string before;  // typed, then drawn in full
    std::string keys;    // typed next
    std::string update;  // what the terminal gets for them
  };
  const Case cases[] = {
      {"a key at the end", "type 1", "2", "2"},
      {"a key in the middle", "tpe", "\x1b[D\x1b[Dy", "\x1b[2Dype\x1b[K\x1b[2D"},
      {"backspace at the end", "typo", "\x7f", "\x1b[1D\x1b[K"},
      {"a cursor move", "type", "\x1b[D\x1b[D", "\x1b[2D"},
      {"home then end", "type", "\x1b[H\x1b[F", ""},
      {"a two-byte character replaced", "caf\xc3\xa9", "\x7f\xc3\xa8", "\x1b[1D\xc3\xa8\x1b[K"},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    for (char key : c.before) (void)editor.feed(static_cast<unsigned char>(key));
    (void)editor.redraw("> ");
    for (char key : c.keys) (void)editor.feed(static_cast<unsigned char>(key));
    EXPECT_EQ(editor.update("> "), c.update) << c.name;
  }

  // A 5,000-character paste, drawn key by key, writes about 5,000 bytes.
  LineEditor editor;
  std::size_t written = editor.redraw("> ").size();
  const std::string paste = "type 1011 " + std::string(5000, 'x');
  for (char key : paste) {
    (void)editor.feed(static_cast<unsigned char>(key));
    written += editor.update("> ").size();
  }
  EXPECT_LT(written, 2 * paste.size());
  EXPECT_EQ(typeKeys(editor, "\r"), paste);
}

// A paste can carry controls the keys cannot type (C1 controls and direction
// overrides in UTF-8): the line keeps them, the terminal is shown their
// escapes, and the cursor is placed by what is shown.
TEST(LineEditor, PastedControlsAreDrawnAsEscapesAndTheCursorCountsThem) {
  LineEditor editor;
  const std::string pasted =
      "type 1 a\xc2\x9b"
      "2J\xe2\x80\xae"
      "b";
  for (char key : pasted) (void)editor.feed(static_cast<unsigned char>(key));
  EXPECT_EQ(editor.text(), pasted);
  EXPECT_EQ(editor.redraw("> "), "\r> type 1 a\\x9b2J\\u202eb\x1b[K");
  // Left over "b" and the override: seven characters shown.
  for (char key : std::string("\x1b[D\x1b[D")) (void)editor.feed(static_cast<unsigned char>(key));
  EXPECT_EQ(editor.update("> "), "\x1b[7D");
  EXPECT_EQ(editor.redraw("> "), "\r> type 1 a\\x9b2J\\u202eb\x1b[K\x1b[7D");
  // A key typed there rewrites the rest from the cursor.
  (void)editor.feed('X');
  EXPECT_EQ(editor.update("> "), "X\\u202eb\x1b[K\x1b[7D");
  EXPECT_EQ(typeKeys(editor, "\r"),
            "type 1 a\xc2\x9b"
            "2JX\xe2\x80\xae"
            "b");
}

TEST(LineEditor, ALineLongerThanTheLimitIsRefusedWholeNeverCut) {
  LineEditor editor;
  const std::string fits(LineEditor::kMaxLine, 'a');
  for (char key : fits) ASSERT_EQ(editor.feed(static_cast<unsigned char>(key)), LineEditor::Result::Editing);
  EXPECT_EQ(editor.feed('\r'), LineEditor::Result::Line);
  EXPECT_EQ(editor.takeLine(), fits);

  for (char key : fits + "bc") (void)editor.feed(static_cast<unsigned char>(key));
  EXPECT_EQ(editor.feed('\r'), LineEditor::Result::TooLong);
  editor.clear();
  // The next line is taken as usual.
  EXPECT_EQ(typeKeys(editor, "show\r"), "show");
}

}  // namespace
}  // namespace ui
