// The places where the session hands work to other parts of the plug-in:
// the login dialog, the mail-file folder tree and the Account filter items.
// Each is a small interface so the session works (and is tested) before
// those parts exist; the plug-in installs the real ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "notes/global.h"
#include "win/types.h"

namespace kvn {
class FolderNode;
}

namespace qvnotes {

class NotesSession;
class UserSettings;

// The login dialog as the session start drives it.
class LoginPresenter {
 public:
  virtual ~LoginPresenter() = default;
  // Collapsed: the server fields are hidden.
  virtual void setCollapsed(bool collapsed) = 0;
  // True: the profiles database opens without a password (the password
  // field is disabled).
  virtual void setProfilesProbe(bool opensWithoutPassword) = 0;
  // Runs the dialog modally; true for OK, false for Cancel.
  virtual bool run() = 0;
  // The password typed; the presenter wipes its own copy.
  virtual std::string takePassword() = 0;
};

struct LoginContext {
  win::HMODULE module = nullptr;  // the plug-in (dialog templates)
  win::HMODULE locale = nullptr;  // user-visible texts
  win::HWND parent = nullptr;
};
using LoginPresenterFactory = std::function<std::unique_ptr<LoginPresenter>(const LoginContext&)>;

// The mail file's folder tree with its redirection selection.
class FolderStore {
 public:
  virtual ~FolderStore() = default;
  // Builds the tree; 0 and *root set, or a settings result code.
  virtual int loadFolderTree(NotesSession& session, kvn::FolderNode** root) = 0;
  virtual int saveFolderSelection(NotesSession& session, kvn::FolderNode* root) = 0;
  virtual void destroyFolderTree(kvn::FolderNode* root) = 0;
};

// The Account document's filter items <-> the filter-set blob.
class FilterCodec {
 public:
  virtual ~FilterCodec() = default;
  // From the Account summary buffer into blob[0, capacity): true when the
  // whole set was converted; *length is what was written either way.
  virtual bool loadFilters(const void* summary, std::uint8_t* blob, std::uint32_t capacity,
                           std::uint32_t* length) = 0;
  // Into the open Account note; 0 or a settings result code.
  virtual int saveFilters(const UserSettings& settings, notes::NOTEHANDLE accountNote) = 0;
};

// The plug-in's installed seams. Null members: the login dialog cannot be
// shown (treated as Cancel), the folder list is empty, the filter items are
// neither read nor written.
struct SessionSeams {
  LoginPresenterFactory loginPresenter;
  FolderStore* folders = nullptr;
  FilterCodec* filters = nullptr;
};

SessionSeams installSessionSeams(SessionSeams seams);
[[nodiscard]] const SessionSeams& sessionSeams();

}  // namespace qvnotes
