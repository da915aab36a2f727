// The session's folder tree: built from the mail file (or, when the server
// manages folders, from the reconciled folder documents), walked by the
// desktop program, and saved back as RedirectFolderNames ("%u,%s,%s": id,
// "1"/"0", path) on the user information document of the user sync database.
//
// For the plug-in: install a MailFolderStore as SessionSeams::folders, and
// call enumerateFolders / setFolderSelected from the folder slots of the
// call table.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kvn/server_call_table.h"
#include "notes/global.h"
#include "qvnotes/folder_model.h"
#include "qvnotes/session_seams.h"

namespace qvnotes {

class NotesSession;

// The folder code's own results next to the session's opener results.
inline constexpr int kFolderSyncFailed = 15;
inline constexpr int kFolderNotesFailure = 17;
// enumerateFolders reports an unreachable mail file (13) as this.
inline constexpr int kFolderServerUnreachable = 1000;
// The longest RedirectFolderNames entry, in wide characters.
inline constexpr std::size_t kMaxRedirectEntry = 34815;

struct RedirectChoice {
  std::uint32_t id = 0;
  bool selected = false;
};
// Path -> choice; a later entry for the same path wins.
using RedirectSelection = std::map<std::u16string, RedirectChoice>;

void readRedirectFolderNames(notes::NOTEHANDLE userInfo, RedirectSelection* selection);
int saveRedirectFolderNames(notes::NOTEHANDLE userInfo, const std::u16string& rootName,
                            const FolderEntryList& list);
// One entry of the list, as written.
[[nodiscard]] std::u16string formatRedirectEntry(const FolderEntry& entry, const std::u16string& rootName);
// The parts of one entry; false for an entry to skip.
bool parseRedirectEntry(const std::u16string& text, std::u16string* path, RedirectChoice* choice);

int enumerateMailFolders(notes::DBHANDLE mailFile, const RedirectSelection& selection, FolderEntryList* list);
int collectMailFolders(NotesSession& session, notes::DBHANDLE mailFile, notes::DBHANDLE syncDb,
                       notes::NOTEHANDLE* userInfo, FolderEntryList* list);

// Consumes the list; *root stays null when the list has no root entry.
int buildFolderTree(FolderEntryList& list, std::u16string* rootName, FolderNode** root);
int attachChildFolders(FolderEntryList& list, const std::u16string& parentPath,
                       const std::u16string& rootName, FolderNode* parent);
// The tree as a list; with server support each modified node's folder
// document is updated first. 17 when one of them could not be (the rest are
// not tried and keep their modified flag).
int collectFolderSelection(notes::DBHANDLE syncDb, FolderNode* node, bool serverSupport,
                           const std::u16string& rootName, const std::u16string& parentPath,
                           FolderEntryList* list);

[[nodiscard]] bool getOTAFolderManagementServerSupport(const std::string& serverName);

// Builds the tree into *root when it is null; 0 or a settings result.
int loadFolderTree(NotesSession& session, FolderNode** root);
// Stores the folders chosen since the last save (none: 0 without opening
// anything); 0 or a settings result, the choices staying pending on failure.
int saveFolderSelection(NotesSession& session, FolderNode* root);

// The folder slots. With a null parent the callback sees the root, else
// each child of parent in order; the first nonzero callback result ends
// the walk and is returned.
int enumerateFolders(NotesSession& session, kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx);
// 1 for a null or unselectable node; else 0, marking the node modified and
// pending when its state changes.
int setFolderSelected(kvn::FolderNode* folder, bool redirect);

// The session's folder seam.
class MailFolderStore : public FolderStore {
 public:
  int loadFolderTree(NotesSession& session, kvn::FolderNode** root) override;
  int saveFolderSelection(NotesSession& session, kvn::FolderNode* root) override;
  void destroyFolderTree(kvn::FolderNode* root) override;
};

}  // namespace qvnotes
