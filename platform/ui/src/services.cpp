// Installed services, their defaults, and the shared rules of the calls that
// use them (file-name checks, message-box buttons).
#include "ui/services.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "text.h"
#include "ui/front_end.h"

namespace ui {
namespace {

// UTF-8 form of a name for POSIX calls such as stat.
std::string narrow(const std::u16string& text) { return detail::toUtf8(text); }

// Problem text shared by the checks that find a folder where a file was meant.
constexpr const char16_t* kFolderNotFile = u"This is a folder, not a file.";

// Used when no message-box service is installed: logs the box to stderr and answers with its
// default button without waiting.
class DefaultMessageBox final : public MessageBoxService {
 public:
  int show(const MessageBoxRequest& r) override {
    int answer = messageBoxDefault(r.type);
    (void)std::fprintf(stderr, "[message box] %s: %s -> %s\n", detail::visible(r.caption).c_str(),
                       detail::visible(r.text).c_str(), buttonName(answer));
    return answer;
  }
};

class DefaultFileDialogs final : public FileDialogService {
 public:
  // With no front end, every file dialog comes back cancelled.
  std::optional<std::u16string> choose(const FileDialogRequest&, const std::u16string&) override {
    return std::nullopt;
  }
};

class DefaultHelp final : public HelpService {
 public:
  // No help viewer: every topic reports failure.
  bool showTopic(win::HWND, const std::u16string&, const std::u16string&) override { return false; }
};

class DefaultScreen final : public ScreenService {
 public:
  // A default-constructed size is returned.
  ScreenSize screenSize() override { return ScreenSize{}; }
};

// In-process windows: a dialog comes to the front and is restored.
class DefaultWindows final : public WindowService {
 public:
  bool bringToFront(win::HWND window) override {
    Dialog* d = Dialog::fromHandle(window);
    // Only a dialog owned by this thread is touched; a minimised one is restored before it is
    // brought forward.
    if (d == nullptr || !win::IsWindowOwnedByCurrentThread(window)) return false;
    if (d->isMinimized()) d->setMinimized(false);
    d->setForeground();
    return true;
  }
};

class DefaultMenus final : public MenuService {
 public:
  // No menu is ever chosen.
  std::optional<win::UINT> track(const Menu&, win::HWND, win::POINT) override { return std::nullopt; }
};

class DefaultCursor final : public CursorSource {
 public:
  std::optional<win::POINT> cursorPos() override { return std::nullopt; }
};

// The installed service pointers, with the mutex that guards each read and swap of them.
struct Installed {
  std::mutex lock;
  Services services;
};

Installed& installed() {
  // Allocated once and never freed, so it stays usable during static destruction.
  static Installed* i = new Installed;
  return *i;
}

// Reads the member under the lock and falls back to the default when it is null; the returned
// reference is used after the lock is released, so an installed service must outlive the calls
// made through it.
template <class T>
T& pick(T* Services::*member, T& fallback) {
  std::lock_guard guard(installed().lock);
  T* chosen = installed().services.*member;
  return chosen != nullptr ? *chosen : fallback;
}

DefaultMessageBox gDefaultMessageBox;
DefaultFileDialogs gDefaultFiles;
DefaultHelp gDefaultHelp;
DefaultScreen gDefaultScreen;
DefaultWindows gDefaultWindows;
DefaultMenus gDefaultMenus;
DefaultCursor gDefaultCursor;

// Overrides nothing; gFrontEnd points at it whenever none is set, so frontEnd() never yields null.
class HeadlessFrontEnd final : public FrontEnd {};
HeadlessFrontEnd gHeadless;
FrontEnd* gFrontEnd = &gHeadless;

// True when stat succeeds and the entry is a folder (wantDirectory) or anything but a folder; a
// failing stat, as for a missing path, gives false either way.
bool pathExists(const std::string& path, bool wantDirectory) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return wantDirectory ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode);
}

// `a/b` gives `a`, `/b` gives `/`, and a bare `b` gives `.`.
std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An extension is a dot after the last slash or backslash with at least one character after it:
// `file.txt` has one, `file.` and `dir.v/file` have none.
bool hasExtension(const std::u16string& name) {
  auto slash = name.find_last_of(u"/\\");
  auto dot = name.find_last_of(u'.');
  return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) &&
         dot + 1 < name.size();
}

}  // namespace

// Default wait of a modal loop: blocks until a message arrives.
void FrontEnd::waitForInput(Dialog&) { win::WaitMessage(); }

FrontEnd& frontEnd() { return *gFrontEnd; }

FrontEnd* setFrontEnd(FrontEnd* frontEnd) {
  // Headless counts as null here, so handing the returned value back restores the earlier state.
  FrontEnd* previous = gFrontEnd == &gHeadless ? nullptr : gFrontEnd;
  gFrontEnd = frontEnd != nullptr ? frontEnd : &gHeadless;
  return previous;
}

// Replaces the whole set at once and returns the old one for reinstalling later.
Services installServices(const Services& services) {
  std::lock_guard guard(installed().lock);
  Services previous = installed().services;
  installed().services = services;
  return previous;
}

Services installedServices() {
  std::lock_guard guard(installed().lock);
  return installed().services;
}

std::vector<int> messageBoxButtons(UINT type) {
  // Buttons in display order; any value not listed gives OK alone.
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

int messageBoxDefault(UINT type) {
  auto buttons = messageBoxButtons(type);
  // The default-button bits shifted down give a zero-based index: MB_DEFBUTTON2 with MB_YESNO
  // picks IDNO; an index past the buttons falls back to the first.
  std::size_t index = (type & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

// Names used in logs and records; unknown ids show as `?`.
const char* buttonName(int id) {
  switch (id) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "Abort";
    case IDRETRY:
      return "Retry";
    case IDIGNORE:
      return "Ignore";
    case IDYES:
      return "Yes";
    case IDNO:
      return "No";
    case IDHELP:
      return "Help";
    default:
      return "?";
  }
}

const char* iconName(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
      return "error";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONWARNING:
      return "warning";
    case MB_ICONINFORMATION:
      return "information";
    default:
      return "none";
  }
}

namespace {

// Shows `request` through the installed service (`ask` or `show`), its
// owner disabled while it is up as under any modal window.
template <class Answer>
Answer runMessageBox(const MessageBoxRequest& request,
                     Answer (MessageBoxService::*call)(const MessageBoxRequest&)) {
  // The top-level dialog is the window that gets disabled.
  Dialog* ownerDialog = Dialog::fromHandle(request.owner);
  while (ownerDialog != nullptr && ownerDialog->parentDialog() != nullptr)
    ownerDialog = ownerDialog->parentDialog();
  // Only an enabled owner on this thread is disabled, so one already disabled stays disabled
  // afterwards.
  bool reenable =
      ownerDialog != nullptr && ownerDialog->isEnabled() && win::IsWindowOwnedByCurrentThread(request.owner);
  if (reenable) ownerDialog->enable(false);
  Answer answer =
      (pick(&Services::messageBox, static_cast<MessageBoxService&>(gDefaultMessageBox)).*call)(request);
  // Re-enabled only if that same dialog still lives at its handle, since it may have closed while
  // the box was up.
  if (reenable && Dialog::fromHandle(ownerDialog->hwnd()) == ownerDialog) ownerDialog->enable(true);
  return answer;
}

// An answer that is none of the box's buttons is taken as its default.
int validAnswer(int answer, UINT type) {
  auto allowed = messageBoxButtons(type);
  return std::find(allowed.begin(), allowed.end(), answer) != allowed.end() ? answer
                                                                            : messageBoxDefault(type);
}

}  // namespace

// Always one of the box's buttons.
int messageBox(win::HWND owner, const std::u16string& text, const std::u16string& caption, UINT type) {
  return validAnswer(runMessageBox(MessageBoxRequest{owner, text, caption, type}, &MessageBoxService::show),
                     type);
}

std::optional<int> askMessageBox(win::HWND owner, const std::u16string& text, const std::u16string& caption,
                                 UINT type) {
  std::optional<int> answer =
      runMessageBox(MessageBoxRequest{owner, text, caption, type}, &MessageBoxService::ask);
  // No answer stays empty; any answer is forced into the box's buttons.
  if (answer) answer = validAnswer(*answer, type);
  return answer;
}

// Asks the file-dialog service again and again, passing back why the last name was refused, until
// a name passes every check or the service gives nothing.
std::optional<std::u16string> chooseFile(const FileDialogRequest& request) {
  FileDialogService& service = pick(&Services::fileDialogs, static_cast<FileDialogService&>(gDefaultFiles));
  std::u16string problem;
  // A front end that keeps answering badly is stopped after a few tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto answer = service.choose(request, problem);
    // A cancel ends the choice at once.
    if (!answer) return std::nullopt;
    std::u16string name = *answer;
    if (name.empty()) {
      problem = u"No file name was given.";
      continue;
    }
    // A folder to save in is named as one before any extension is added:
    // with one the file would go beside the folder ("DIR.kfi") or hidden in
    // it ("DIR/.kfi"), not where the user pointed.
    if (request.mode == FileDialogRequest::Mode::Save &&
        (name.back() == u'/' || pathExists(narrow(name), true))) {
      // A name ending in a slash names a folder: one that is not there is told as such.
      problem = pathExists(narrow(name), true) ? kFolderNotFile : u"The folder does not exist.";
      continue;
    }
    // A name without an extension gets the default one, unless a file to open
    // has that name as typed: that file is the one meant.
    if (!request.defaultExtension.empty() && !hasExtension(name) &&
        !(request.mode == FileDialogRequest::Mode::Open && pathExists(narrow(name), false)))
      name += u"." + request.defaultExtension;
    // The length, in UTF-16 units, is checked after any extension is added.
    if (name.size() > request.maxLength) {
      problem = u"The file name is too long.";
      continue;
    }
    std::string path = narrow(name);
    if ((request.flags & OFN_FILEMUSTEXIST) != 0 && !pathExists(path, false)) {
      // A folder is named as one, also when the default extension was added to its name.
      problem = pathExists(path, true) || pathExists(narrow(*answer), true) ? kFolderNotFile
                                                                            : u"The file does not exist.";
      continue;
    }
    // The file's folder must exist when either flag is set.
    if ((request.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) != 0 && !pathExists(folderOf(path), true)) {
      problem = u"The folder does not exist.";
      continue;
    }
    if (request.mode == FileDialogRequest::Mode::Save && (request.flags & OFN_OVERWRITEPROMPT) != 0 &&
        pathExists(path, false)) {
      // The default is No, so a defaulted answer keeps the existing file.
      int replace = messageBox(request.owner, name + u" already exists.\nDo you want to replace it?",
                               request.title, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
      if (replace != IDYES) {
        problem = u"Choose another name.";
        continue;
      }
    }
    return name;
  }
  // After 20 refused names the choice ends as if cancelled.
  return std::nullopt;
}

bool showHelp(win::HWND owner, const std::u16string& path, const std::u16string& topic) {
  return pick(&Services::help, static_cast<HelpService&>(gDefaultHelp)).showTopic(owner, path, topic);
}

ScreenSize screenSize() {
  return pick(&Services::screen, static_cast<ScreenService&>(gDefaultScreen)).screenSize();
}

bool bringToFront(win::HWND window) {
  return pick(&Services::windows, static_cast<WindowService&>(gDefaultWindows)).bringToFront(window);
}

std::optional<win::POINT> cursorPos() {
  return pick(&Services::cursor, static_cast<CursorSource&>(gDefaultCursor)).cursorPos();
}

std::optional<win::UINT> trackPopupMenu(const Menu& menu, win::HWND owner, win::POINT at) {
  // An empty menu is never shown, and a choice of a disabled or unknown item is dropped.
  if (menu.empty()) return std::nullopt;
  auto chosen = pick(&Services::menus, static_cast<MenuService&>(gDefaultMenus)).track(menu, owner, at);
  if (chosen && !menu.isEnabled(*chosen)) return std::nullopt;
  return chosen;
}

// ---------------------------------------------------------------- Menu

Menu& Menu::add(win::UINT id, std::u16string text, bool enabled) {
  _items.push_back(MenuItem{id, std::move(text), enabled, false});
  return *this;
}

Menu& Menu::addSeparator() {
  // Separators carry id 0 and every lookup skips them.
  _items.push_back(MenuItem{0, {}, false, true});
  return *this;
}

// Changes the first item with that id; false when no item has it.
bool Menu::enableItem(win::UINT id, bool enabled) {
  for (auto& item : _items) {
    if (!item.separator && item.id == id) {
      item.enabled = enabled;
      return true;
    }
  }
  return false;
}

bool Menu::isEnabled(win::UINT id) const {
  for (const auto& item : _items) {
    if (!item.separator && item.id == id) return item.enabled;
  }
  // An id not in the menu counts as disabled.
  return false;
}

bool Menu::contains(win::UINT id) const {
  for (const auto& item : _items) {
    if (!item.separator && item.id == id) return true;
  }
  return false;
}

Menu Menu::systemMenu() {
  Menu m;
  // Restore starts disabled; the rest start enabled.
  m.add(SC_RESTORE, u"Restore", false)
      .add(SC_MOVE, u"Move")
      .add(SC_MINIMIZE, u"Minimize")
      .addSeparator()
      .add(SC_CLOSE, u"Close");
  return m;
}

}  // namespace ui
