// The console front end's command language: parsing a command, checking
// whether it can run now, and running it against the active dialog or prompt.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

#include "console_internal.h"
#include "ui/console.h"
#include "ui/user_input.h"

namespace ui {

namespace {

using console::lower;
using console::nowMs;
using console::trim;
using detail::fromUtf8;

// Splits on runs of whitespace, so blank input gives an empty vector; execute relies on its caller
// never passing a blank line.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The text after the first `n` words, as typed.
std::string restAfter(const std::string& line, int n) {
  // Skips `n` words and returns what follows the one separator after the last of them, so later
  // blanks are kept: for "type 5  hi" with n = 2 the search stops at index 6 and the result is "
  // hi". It is empty when the line has no text past word `n`.
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = line.find_first_not_of(" \t", pos);
    if (pos == std::string::npos) return {};
    pos = line.find_first_of(" \t", pos);
    if (pos == std::string::npos) return {};
  }
  return pos + 1 <= line.size() ? line.substr(pos + 1) : std::string();
}

// The whole word must be a base-10 number: "12x" stops std::stoi at 2 of 3 characters and is
// refused. A sign is accepted, so "-3" parses. Values outside int throw, and the catch turns that
// into nullopt.
std::optional<int> number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    int v = std::stoi(s, &used, 10);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// "\n" in typed text is a line break (CR LF, as multi-line edits keep it); "\\" a backslash.
std::u16string unescape(const std::string& s) {
  // A backslash before any other character, or at the very end, is kept as typed. The pair is
  // consumed first, so a typed `\\n` gives a backslash and an 'n' rather than a line break.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == 'n') {
        out += "\r\n";
        ++i;
        continue;
      }
      if (s[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return fromUtf8(out);
}

// Case is ignored. A single letter or digit becomes its uppercase ASCII code, which is its Windows
// virtual-key code: "a" gives 65, the same as "A".
std::optional<UINT> keyCode(const std::string& name) {
  std::string k = lower(name);
  if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) {
    return static_cast<UINT>(std::toupper(static_cast<unsigned char>(k[0])));
  }
  if (k == "space") return VK_SPACE;
  if (k == "up") return VK_UP;
  if (k == "down") return VK_DOWN;
  if (k == "enter" || k == "return") return VK_RETURN;
  if (k == "escape" || k == "esc") return VK_ESCAPE;
  if (k == "delete" || k == "del") return VK_DELETE;
  if (k == "back" || k == "backspace") return VK_BACK;
  if (k == "tab") return VK_TAB;
  return std::nullopt;
}

// Case is ignored. Whether the waiting box actually has the button is checked by `answer`.
std::optional<int> buttonId(const std::string& name) {
  std::string b = lower(name);
  if (b == "ok") return IDOK;
  if (b == "cancel") return IDCANCEL;
  if (b == "yes") return IDYES;
  if (b == "no") return IDNO;
  if (b == "retry") return IDRETRY;
  if (b == "abort") return IDABORT;
  if (b == "ignore") return IDIGNORE;
  return std::nullopt;
}

// How each command is written, and how many words may follow its name
// (-1: any text). A command given more is refused rather than run in part.
struct Usage {
  // Matched exactly against the lowercased verb.
  const char* verb;
  // Counts only the words after the verb.
  int maxArgs;
  // Quoted in the too-many-words error.
  const char* text;
};
// Aliases such as "?" and "exit" have their own entries and share the usage text of the command
// they stand for.
constexpr Usage kUsages[] = {
    {"help", 0, "help"},
    {"?", 0, "help"},
    {"show", 0, "show"},
    {"quit", 0, "quit"},
    {"exit", 0, "quit"},
    {"keys", -1, "keys <text>"},
    {"answer", 1, "answer <button>"},
    {"file", -1, "file <name> | file"},
    {"menu", 1, "menu <id> | menu"},
    {"click", 1, "click <id>"},
    {"check", 1, "check <id>"},
    {"focus", 1, "focus <id>"},
    {"type", -1, "type <id> <text>"},
    {"choose", -1, "choose <id> <text>"},
    {"select", 2, "select <id> <n>"},
    {"also", 2, "also <id> <n>"},
    {"toggle", 2, "toggle <id> <n>"},
    {"expand", 2, "expand <id> <n>"},
    {"collapse", 2, "collapse <id> <n>"},
    {"key", 2, "key <id> <key>"},
    {"page", 1, "page <n>"},
    {"context", 1, "context [<id>]"},
    {"system", 1, "system close | minimize | restore"},
    {"enter", 0, "enter"},
    {"escape", 0, "escape"},
    {"close", 0, "close"},
    {"wait", -1, "wait <dialog> [why]"},
};

// A linear search that returns nullptr for an unknown verb.
const Usage* usageOf(const std::string& verb) {
  for (const Usage& u : kUsages) {
    if (verb == u.verb) return &u;
  }
  return nullptr;
}

// The page of `sheet` that holds control `id`, or -1.
int pageHolding(const PropertySheet& sheet, int id) {
  // Pages are counted from 0 here; callers add 1 before showing a page number.
  for (int i = 0; i < sheet.pageCount(); ++i) {
    if (input::locate(sheet.page(i), id) != nullptr) return i;
  }
  return -1;
}

}  // namespace

// Returns false when nothing was taken from the queue (it is empty, the program is quitting, or a
// script must wait) and true when one line was used up, even if it failed.
bool ConsoleFrontEnd::runNextCommand() {
  if (_commands.empty() || _quit) return false;
  // A copy, because pop_front below destroys the front entry while failScript still needs it.
  Command command = _commands.front();
  std::string line = trim(command.text);
  if (line.empty() || line[0] == '#') {
    // A transcript keeps the script's own words on what comes next and why.
    if (_options.echoCommands && !line.empty()) {
      startOutput();
      _out << detail::visible(line) << std::endl;
    }
    _commands.pop_front();
    return true;
  }
  std::string error;
  // A dry run (perform false) only checks whether the command could run now, with no effect on the
  // dialog.
  Outcome ready = execute(line, error, false);
  // Only a script waits. Typed interactively, NotYet falls through and is printed as an error like
  // any failure.
  if (ready == Outcome::NotYet && scriptMode()) {
    // The wait starts on the first refusal only, so the note prints once per command; the reset
    // below ends it when the command finally leaves the queue.
    if (!_waitingSinceMs) {
      _waitingSinceMs = nowMs();
      if (_options.echoCommands) {
        startOutput();
        _out << "(waiting to run: " << shownCommand(line) << ")" << std::endl;
      }
    }
    return false;
  }
  _commands.pop_front();
  _waitingSinceMs.reset();
  startOutput();
  if (_options.echoCommands) _out << "> " << shownCommand(line) << std::endl;
  if (ready == Outcome::Done) {
    error.clear();
    // The real run can still fail where the dry run passed, because some checks happen only in the
    // input call. Only a run that succeeds marks the screen for redrawing.
    if (execute(line, error, true) == Outcome::Done) {
      _dirty = true;
      return true;
    }
  }
  // On failure `error` holds the dry run's message, or the real run's if the dry run passed.
  if (scriptMode()) {
    failScript(command, error);
  } else {
    startOutput();
    _out << "! " << detail::visible(error) << std::endl;
  }
  return true;
}

// The text typed into password edits of the active dialog is masked before the line is echoed.
std::string ConsoleFrontEnd::shownCommand(const std::string& line) const {
  return detail::visible(maskTypedText(line, passwordIds()));
}

// Called twice per command: with perform false it only checks, with perform true it acts. Each
// branch therefore checks everything before its `if (perform)`. NotYet means a later prompt or
// dialog could make the command valid; Failed means waiting would not help.
ConsoleFrontEnd::Outcome ConsoleFrontEnd::execute(const std::string& line, std::string& error, bool perform) {
  auto args = words(line);
  // at(0) is safe only because runNextCommand never passes a blank line.
  std::string verb = lower(args.at(0));
  const Usage* usage = usageOf(verb);
  if (usage == nullptr) {
    error = "unknown command \"" + args[0] + "\" (help lists the commands)";
    return Outcome::Failed;
  }
  // `args` still holds the verb, hence the + 1: "click 5 6" has 3 words, more than 1 + 1, and is
  // refused.
  if (usage->maxArgs >= 0 && args.size() > static_cast<std::size_t>(usage->maxArgs) + 1) {
    error = "too many words after " + verb + " (usage: " + usage->text + ")";
    return Outcome::Failed;
  }
  if (verb == "help" || verb == "?") {
    if (perform) printHelp();
    return Outcome::Done;
  }
  if (verb == "show") {
    if (perform) render();
    return Outcome::Done;
  }
  if (verb == "quit" || verb == "exit") {
    if (_prompt != nullptr) {
      // Kept for later, the quit would act on whatever answer comes, Cancel too.
      error = std::string("not closed: ") + _prompt->waiting() + "; answer it first";
      return Outcome::Failed;
    }
    // Whatever closeProgram returns is discarded; the command counts as done.
    if (perform) (void)closeProgram(nullptr);
    return Outcome::Done;
  }
  if (verb == "keys") {
    // Every character after the verb, spaces included, counts as one key press.
    std::string text = restAfter(line, 1);
    if (perform) {
      // Scripts have no rhythm of their own: a fixed, uneven one stands in.
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Delays follow (i * 7919) % 100000 µs: 0 for the first character, 7919 for the second,
        // and 102947 % 100000 = 2947 for the fourteenth.
        _cursor.keyPressed(static_cast<unsigned char>(text[i]),
                           std::chrono::microseconds((i * 7919) % 100000));
      }
    }
    return Outcome::Done;
  }
  if (verb == "answer") {
    if (_prompt == nullptr || _prompt->kind != Prompt::Kind::Box) {
      error = "no message box is waiting for an answer";
      // NotYet so that a script waits for the box to appear.
      return Outcome::NotYet;
    }
    // A missing button word becomes nullopt and is refused like an unknown name.
    auto id = args.size() > 1 ? buttonId(args[1]) : std::nullopt;
    auto buttons = messageBoxButtons(_prompt->box.type);
    if (!id || std::find(buttons.begin(), buttons.end(), *id) == buttons.end()) {
      // Refused, never taken as another button: the box keeps waiting (a
      // script stops here, and the box ends unanswered).
      error = "the message box has no such button";
      return Outcome::Failed;
    }
    if (perform) {
      // Both fields are set together; the answer counts only once `answered` is true.
      _prompt->boxAnswer = *id;
      _prompt->answered = true;
    }
    return Outcome::Done;
  }
  if (verb == "file") {
    if (_prompt == nullptr || _prompt->kind != Prompt::Kind::File) {
      error = "no file dialog is waiting for an answer";
      return Outcome::NotYet;
    }
    // Leading blanks are trimmed. An empty name leaves fileAnswer untouched, which the help
    // describes as Cancel.
    std::string name = trim(restAfter(line, 1));
    if (perform) {
      if (!name.empty()) _prompt->fileAnswer = fromUtf8(name);
      _prompt->answered = true;
    }
    return Outcome::Done;
  }
  if (verb == "menu") {
    if (_prompt == nullptr || _prompt->kind != Prompt::Kind::Menu) {
      error = "no menu is waiting for a choice";
      return Outcome::NotYet;
    }
    // Without an id, menuAnswer is left untouched (the help calls this choosing nothing). With an
    // id, it must parse and name an enabled item.
    std::optional<int> id = args.size() > 1 ? number(args[1]) : std::nullopt;
    if (args.size() > 1 && (!id || !_prompt->menu.isEnabled(static_cast<win::UINT>(*id)))) {
      error = "the menu has no enabled item " + args[1];
      return Outcome::Failed;
    }
    if (perform) {
      if (id) _prompt->menuAnswer = static_cast<win::UINT>(*id);
      _prompt->answered = true;
    }
    return Outcome::Done;
  }
  // Every other verb is refused while a prompt waits, except Escape on a file dialog.
  if (_prompt != nullptr) {
    if (verb == "escape" && _prompt->kind == Prompt::Kind::File) {
      // Escape is the file dialog's Cancel, as `file` alone is.
      if (perform) _prompt->answered = true;
      return Outcome::Done;
    }
    // Only an answer takes the prompt away: waiting would not help.
    error = _prompt->waiting();
    return Outcome::Failed;
  }
  return executeOnDialog(verb, args, line, error, perform);
}

ConsoleFrontEnd::Outcome ConsoleFrontEnd::executeOnDialog(const std::string& verb,
                                                          const std::vector<std::string>& args,
                                                          const std::string& line, std::string& error,
                                                          bool perform) {
  // Called only when no prompt is waiting; `d` may be null.
  Dialog* d = activeDialog();
  // Handled before the null-dialog check so that a script can wait for the first dialog to open.
  if (verb == "wait") {
    auto id = args.size() > 1 ? number(args[1]) : std::nullopt;
    if (!id) {
      error = "wait needs a dialog number";
      return Outcome::Failed;
    }
    if (d == nullptr || d->templateId() != *id) {
      error = "dialog " + args[1] + " is not shown" +
              (d != nullptr ? " (dialog " + std::to_string(d->templateId()) + " is)" : std::string());
      // The error names whichever dialog is shown instead.
      return Outcome::NotYet;
    }
    return Outcome::Done;
  }
  if (d == nullptr) {
    error = "no dialog is open";
    // NotYet: a script waits for a dialog to open.
    return Outcome::NotYet;
  }
  if (verb == "enter" || verb == "escape" || verb == "close") {
    // The dry run accepts these unchecked; only the input call can refuse them.
    if (!perform) return Outcome::Done;
    input::Result r = verb == "enter"    ? input::pressEnter(*d)
                      : verb == "escape" ? input::pressEscape(*d)
                                         : input::close(*d);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  if (verb == "system") {
    std::string name = args.size() > 1 ? lower(args[1]) : "";
    // The word is lowercased first. Any other word maps to 0, which is refused below.
    UINT command = name == "close"      ? SC_CLOSE
                   : name == "minimize" ? SC_MINIMIZE
                   : name == "restore"  ? SC_RESTORE
                                        : 0;
    if (command == 0) {
      error = "system needs close, minimize or restore";
      return Outcome::Failed;
    }
    if (!perform) return Outcome::Done;
    input::Result r = input::systemCommand(*d, command);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  // With no id the menu opens on the dialog itself (id 0); with one, the command goes down the
  // control path below.
  if (verb == "context" && args.size() == 1) {
    if (!perform) return Outcome::Done;
    input::Result r = input::contextMenu(*d, 0);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  // The first number is parsed once, since it serves both as a page number and as a control id.
  auto firstArg = args.size() > 1 ? number(args[1]) : std::nullopt;
  bool hasFirst = firstArg.has_value();
  int first = firstArg.value_or(0);
  if (verb == "page") {
    PropertySheet* sheet = input::findSheet(*d);
    if (sheet == nullptr) {
      error = "the dialog has no pages";
      return Outcome::Failed;
    }
    if (!hasFirst) {
      error = "page needs a page number (from 1)";
      return Outcome::Failed;
    }
    // Pages are 1-based for the user but 0-based for selectPage: "page 1" selects index 0.
    if (first < 1 || first > sheet->pageCount()) {
      error =
          "there is no page " + args[1] + " (the pages are 1 to " + std::to_string(sheet->pageCount()) + ")";
      return Outcome::Failed;
    }
    if (!perform) return Outcome::Done;
    input::Result r = input::selectPage(*d, first - 1);
    error = r.error;
    return r ? Outcome::Done : Outcome::Failed;
  }
  // Every verb that reaches this point needs a numeric control id.
  if (!hasFirst) {
    error = verb + " needs a control id";
    return Outcome::Failed;
  }
  int id = first;
  Control* c = input::locate(*d, id);
  if (c == nullptr) {
    // A control on a page that is not showing is not found, so the error names its page (1-based)
    // so the user can switch to it; it still fails rather than waits.
    PropertySheet* sheet = input::findSheet(*d);
    int page = sheet != nullptr ? pageHolding(*sheet, id) : -1;
    if (page >= 0) {
      error = "control " + std::to_string(id) + " is on page " + std::to_string(page + 1) + " (" +
              detail::toUtf8(sheet->pageTitle(page)) + "): page " + std::to_string(page + 1) + " shows it";
    } else {
      error = "there is no control " + std::to_string(id) + " in dialog " + std::to_string(d->templateId());
    }
    return Outcome::Failed;
  }
  // Hidden is reported before disabled when both apply.
  if (!c->isVisible() || !c->isEnabled()) {
    // Work in progress disables and hides controls for a while: a script waits.
    error = "control " + std::to_string(id) + (c->isVisible() ? " is disabled" : " is hidden");
    return Outcome::NotYet;
  }
  auto secondArg = args.size() > 2 ? number(args[2]) : std::nullopt;
  bool hasSecond = secondArg.has_value();
  int second = secondArg.value_or(0);
  // These verbs take an item number as their third word.
  bool needsIndex =
      verb == "select" || verb == "also" || verb == "toggle" || verb == "expand" || verb == "collapse";
  if (needsIndex && !hasSecond) {
    error = verb + " needs a control id and an item number";
    return Outcome::Failed;
  }
  std::optional<UINT> key;
  // The key name is checked in the dry run, so a bad name fails before anything is done.
  if (verb == "key") {
    key = args.size() > 2 ? keyCode(args[2]) : std::nullopt;
    if (!key) {
      error = "key needs a control id and a key (a letter, a digit, space, up, down, ...)";
      return Outcome::Failed;
    }
  }
  if (!perform) return Outcome::Done;
  input::Result r;
  // `click` and `check` make the same call.
  if (verb == "click" || verb == "check") {
    r = input::click(*d, id);
  } else if (verb == "type") {
    // Only one separator after the id is dropped, so any further leading spaces become part of the
    // text; escapes become CR LF or a backslash.
    r = input::type(*d, id, unescape(restAfter(line, 2)));
  } else if (verb == "select") {
    r = input::select(*d, id, second);
  } else if (verb == "choose") {
    // Unlike `type`, the text is trimmed before it is matched against the items.
    r = input::selectText(*d, id, fromUtf8(trim(restAfter(line, 2))));
  } else if (verb == "also") {
    r = input::selectAlso(*d, id, second);
  } else if (verb == "toggle") {
    r = input::clickStateIcon(*d, id, second);
  } else if (verb == "key") {
    r = input::key(*d, id, *key);
  } else if (verb == "expand" || verb == "collapse") {
    // One call serves both verbs; the flag tells which one.
    r = input::expand(*d, id, second, verb == "expand");
  } else if (verb == "focus") {
    r = input::focus(*d, id);
  } else if (verb == "context") {
    r = input::contextMenu(*d, id);
  }
  error = r.error;
  return r ? Outcome::Done : Outcome::Failed;
}

// Hides the prompt before printing, as every output does.
void ConsoleFrontEnd::printHelp() {
  startOutput();
  _out << "Commands (ids are the numbers in brackets; items and rows count from 0):\n"
          "  click <id>            press a button, flip a check box, choose a radio button\n"
          "  type <id> <text>      replace the text of an edit (\\n: line break)\n"
          "  select <id> <n>       item n of a combo box, row n of a list, item n of a tree\n"
          "  choose <id> <text>    the combo-box item with this text\n"
          "  also <id> <n>         add row n to the selection of a list\n"
          "  toggle <id> <n>       click the check image of list row n or tree item n\n"
          "  key <id> <key>        press a key in a list or tree (letter, digit, space, up, down)\n"
          "  expand <id> <n>       open tree item n (collapse <id> <n> closes it)\n"
          "  focus <id>            move the focus to a control\n"
          "  page <n>              show page n (from 1) of a property sheet\n"
          "  context [<id>]        the context menu (menu key) on a control or the dialog\n"
          "  system <command>      the window menu: close, minimize or restore\n"
          "  enter | escape | close   the default button, Cancel, the close box\n"
          "  answer <button>       answer the message box (ok, cancel, yes, no, retry, abort, ignore)\n"
          "  file <name> | file    answer the file dialog (alone, or escape: Cancel)\n"
          "  menu <id> | menu      choose from the menu (alone: nothing)\n"
          "  keys <text>           move the cursor once per character (key generation)\n"
          "  wait <dialog>         wait until that dialog (the number after \"dialog\") is shown\n"
          "  show | help           draw again, this list\n"
          "  quit                  close the program (its dialogs from the top, asking about unsaved work)\n"
          "Typing: arrows, Home, End and Delete edit the line; Up and Down recall earlier commands;\n"
          "Ctrl-C clears the line, and on an empty line closes the program as quit does;\n"
          "Ctrl-D on an empty line is quit. While a message box, file dialog or menu waits, quit,\n"
          "Ctrl-C, Ctrl-D and SIGINT are refused until it is answered; a program that does not\n"
          "answer is ended by SIGTERM (kill <pid>) or by closing the terminal.\n"
          "Scripts wait for message boxes, file dialogs, menus, `wait` and disabled controls;\n"
          "any other step that cannot run stops the script.\n";
}

}  // namespace ui
