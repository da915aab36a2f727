// Mail-file folders, the tree built from them and the saved redirection list.
#include "qvnotes/mail_folders.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "notes/memory.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/security.h"
#include "qvnotes/folder_sync.h"
#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_database_open.h"
#include "qvnotes/notes_session.h"
#include "qvnotes/user_settings.h"

namespace qvnotes {

namespace {

constexpr const char* kRedirectItem = "RedirectFolderNames";
// Bytes reserved for one text list entry when reading RedirectFolderNames.
constexpr notes::WORD kListBuffer = 34816;
constexpr notes::NOTEID kMailDesignCollection = notes::NOTE_ID_SPECIAL | notes::NOTE_CLASS_DESIGN;

// Closes what loadFolderTree / saveFolderSelection opened, in every case.
struct OpenDatabases {
  notes::DBHANDLE mailFile = 0;
  notes::DBHANDLE syncDb = 0;
  notes::NOTEHANDLE userInfo = 0;
  // The sync database is closed together with the user info note opened in it, then the mail file
  // is closed with no note.
  ~OpenDatabases() {
    notes::NOTEHANDLE none = 0;
    closeNoteAndDatabase(syncDb, userInfo);
    closeNoteAndDatabase(mailFile, none);
  }
};

std::u16string lastComponent(const std::u16string& path) {
  // "A\B" gives "B"; a path without a backslash is returned whole.
  std::size_t slash = path.rfind(u'\\');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// --- RedirectFolderNames ------------------------------------------------------------

bool parseRedirectEntry(const std::u16string& text, std::u16string* path, RedirectChoice* choice) {
  // Parses "id,selected,path": "12,1,Work\Reports" gives id 12, selected, and path "Work\Reports".
  // The id takes leading digits only, so a non-numeric id reads as 0. Only a middle field of
  // exactly "1" selects. The path is everything after the second comma, commas included.
  std::size_t first = text.find(u',');
  if (text.empty() || first == std::u16string::npos) return false;
  std::size_t second = text.find(u',', first + 1);
  if (second == std::u16string::npos) return false;
  std::uint32_t id = 0;
  for (std::size_t i = 0; i < first && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    id = id * 10 + static_cast<std::uint32_t>(text[i] - u'0');
  }
  choice->id = id;
  choice->selected = text.compare(first + 1, second - first - 1, u"1") == 0;
  *path = text.substr(second + 1);
  return true;
}

void readRedirectFolderNames(notes::NOTEHANDLE userInfo, RedirectSelection* selection) {
  // Unparsable entries are skipped. A later entry for the same path replaces an earlier one.
  notes::WORD entries = notes::NSFItemGetTextListEntries(userInfo, kRedirectItem);
  std::vector<char> buffer(kListBuffer);
  for (notes::WORD i = 0; i < entries; ++i) {
    notes::WORD length =
        notes::NSFItemGetTextListEntry(userInfo, kRedirectItem, i, buffer.data(), kListBuffer);
    std::u16string text;
    lmbcsToWide(buffer.data(), length, &text);
    std::u16string path;
    RedirectChoice choice;
    if (parseRedirectEntry(text, &path, &choice)) (*selection)[path] = choice;
  }
}

// The inverse of parseRedirectEntry: id 7, selected, parent "Work" and name "Reports" give
// "7,1,Work\Reports". The root is written by its name, and top-level folders are written without a
// root prefix. The text is cut to kMaxRedirectEntry characters.
std::u16string formatRedirectEntry(const FolderEntry& entry, const std::u16string& rootName) {
  std::u16string text;
  for (char c : std::to_string(entry.id)) text.push_back(static_cast<char16_t>(c));
  text += entry.selected != 0 ? u",1," : u",0,";
  text += entry.name == rootName ? entry.name : entry.path(rootName);
  if (text.size() > kMaxRedirectEntry) text.resize(kMaxRedirectEntry);
  return text;
}

int saveRedirectFolderNames(notes::NOTEHANDLE userInfo, const std::u16string& rootName,
                            const FolderEntryList& list) {
  std::vector<std::string> entries;  // in LMBCS
  entries.reserve(list.size());
  // Every entry is converted before the note is touched. An entry that does not fit Notes text
  // fails with the item unchanged.
  for (const FolderEntry& entry : list) {
    const LmbcsText lmbcs(formatRedirectEntry(entry, rootName));
    if (!lmbcs.fitsNotesText()) return kFolderNotesFailure;
    entries.emplace_back(lmbcs.text(), lmbcs.size());
  }
  // The list the note holds already is not written again: an Apply that
  // changed no folder would otherwise fail on a disk too full for this one
  // write, after the Account document was stored.
  const auto itemLength = static_cast<notes::WORD>(std::strlen(kRedirectItem));
  const bool present = notes::NSFItemIsPresent(userInfo, kRedirectItem, itemLength) != 0;
  if (present && notes::NSFItemGetTextListEntries(userInfo, kRedirectItem) == entries.size()) {
    std::vector<char> buffer(kListBuffer);
    bool same = true;
    for (notes::WORD i = 0; same && i < entries.size(); ++i) {
      const notes::WORD length =
          notes::NSFItemGetTextListEntry(userInfo, kRedirectItem, i, buffer.data(), kListBuffer);
      // Entries are compared byte for byte and in order. Any difference in count, length or order
      // forces a rewrite.
      same = std::string_view(buffer.data(), length) == entries[i];
    }
    if (same) return kSettingsOk;
  }
  // The old item is deleted, then each entry is appended in list order. The note is written only
  // once, at the end.
  if (present && notes::NSFItemDelete(userInfo, kRedirectItem, itemLength) != notes::NOERROR) {
    return kFolderNotesFailure;
  }
  for (const std::string& lmbcs : entries) {
    if (notes::NSFItemAppendTextList(userInfo, kRedirectItem, lmbcs.data(),
                                     static_cast<notes::WORD>(lmbcs.size()), notes::TRUE) != notes::NOERROR) {
      return kFolderNotesFailure;
    }
  }
  return notes::NSFNoteUpdate(userInfo, 0) == notes::NOERROR ? kSettingsOk : kFolderNotesFailure;
}

// --- folders of the mail file ---------------------------------------------------------

int enumerateMailFolders(notes::DBHANDLE mailFile, const RedirectSelection& selection,
                         FolderEntryList* list) {
  // Builds the list in a fixed order: the root, the three system folders, then every folder path
  // in sorted order. Saved choices are looked up by full path, and a path with no saved choice
  // gets a default RedirectChoice.
  list->clear();
  char canonical[notes::MAXUSERNAME + 1] = {};
  char abbreviated[notes::MAXUSERNAME + 1] = {};
  notes::WORD length = 0;
  // The root is named after the current user's ID name, in abbreviated form.
  if (notes::SECKFMGetUserName(canonical) != notes::NOERROR ||
      notes::DNAbbreviate(0, nullptr, canonical, abbreviated, sizeof abbreviated, &length) !=
          notes::NOERROR) {
    return kFolderNotesFailure;
  }
  std::u16string rootName;
  lmbcsToWide(abbreviated, length, &rootName);
  auto choiceOf = [&](const std::u16string& path) {
    auto it = selection.find(path);
    return it == selection.end() ? RedirectChoice{} : it->second;
  };

  FolderEntry root;
  root.id = choiceOf(rootName).id;
  root.name = rootName;
  root.kind = kFolderRoot;
  root.flags = FolderEntry::notSelectable;
  list->push_back(root);

  // One record per path. It marks a real folder when a design note has that exact title; otherwise
  // it is only a level on the way to one.
  struct PathRecord {
    RedirectChoice choice;
    bool isFolder = false;
    std::u16string parent;
  };
  std::map<std::u16string, PathRecord> paths;

  NotesView design;
  if (design.openById(mailFile, kMailDesignCollection) != notes::NOERROR) return kFolderNotesFailure;
  notes::STATUS status = forEachViewEntry(design.handle(), [&](const notes::UNID&, const void* summary) {
    std::u16string flags;
    std::u16string title;
    // Only design notes with 'F' in $Flags and a title that is not empty, not a system name and
    // not parenthesised are taken.
    if (!readSummaryText(summary, "$Flags", &flags) || flags.find(u'F') == std::u16string::npos ||
        !readSummaryText(summary, "$TITLE", &title) || title.empty() || isSystemFolderName(title) ||
        isParenthesisedName(title)) {
      return notes::STATUS{notes::NOERROR};
    }
    std::u16string path = title;
    bool whole = true;
    // Walks up the title. "A\B\C" records "A\B\C" as a folder with parent "A\B", then "A\B" with
    // parent "A", then "A" with the root as parent. A prefix already recorded only gains the
    // folder mark when it is the whole title.
    for (;;) {
      std::size_t slash = path.rfind(u'\\');
      // Requiring slash > 0 keeps a leading backslash from producing an empty parent.
      bool hasParent = slash != std::u16string::npos && slash > 0;
      if (auto it = paths.find(path); it != paths.end()) {
        if (whole) it->second.isFolder = true;
      } else {
        paths[path] = PathRecord{choiceOf(path), whole, hasParent ? path.substr(0, slash) : rootName};
      }
      if (!hasParent) break;
      path.resize(slash);
      whole = false;
    }
    return notes::STATUS{notes::NOERROR};
  });
  if (status != notes::NOERROR) return kFolderNotesFailure;

  const struct {
    const char16_t* name;
    std::uint32_t kind;
  } systemFolders[] = {{kInboxName, kFolderInbox}, {kTrashName, kFolderTrash}, {kSentName, kFolderSent}};
  for (const auto& system : systemFolders) {
    RedirectChoice choice = choiceOf(system.name);
    // System folders are always listed under the root, whether or not the mail file has them.
    list->push_back(FolderEntry{choice.id, system.name, rootName, system.kind, 0, choice.selected ? 1u : 0u});
  }
  // The map is sorted, so a parent path comes before the paths under it. Levels without a design
  // note of their own are not selectable.
  for (const auto& [path, record] : paths) {
    list->push_back(FolderEntry{record.choice.id, lastComponent(path), record.parent, kFolderOther,
                                record.isFolder ? 0u : FolderEntry::notSelectable,
                                record.choice.selected ? 1u : 0u});
  }
  return kSettingsOk;
}

int collectMailFolders(NotesSession& session, notes::DBHANDLE mailFile, notes::DBHANDLE syncDb,
                       notes::NOTEHANDLE* userInfo, FolderEntryList* list) {
  // The user info note is left open in *userInfo for the caller. Its saved choices then feed the
  // enumeration.
  if (int code = session.openUserInfoNote(syncDb, userInfo); code != kSettingsOk) return code;
  RedirectSelection selection;
  readRedirectFolderNames(*userInfo, &selection);
  return enumerateMailFolders(mailFile, selection, list);
}

// --- list <-> tree -----------------------------------------------------------------

int buildFolderTree(FolderEntryList& list, std::u16string* rootName, FolderNode** root) {
  // The first root-kind entry becomes the root and is removed from the list. With no such entry,
  // *root and *rootName are left untouched and success is returned. The walk consumes the list.
  auto it = list.begin();
  while (it != list.end() && it->kind != kFolderRoot) ++it;
  if (it == list.end()) return kSettingsOk;
  auto* node = new FolderNode();
  node->setName(it->name);
  node->setId(it->id);
  *root = node;
  *rootName = it->name;
  list.erase(it);
  return attachChildFolders(list, *rootName, *rootName, node);
}

int attachChildFolders(FolderEntryList& list, const std::u16string& parentPath,
                       const std::u16string& rootName, FolderNode* parent) {
  // Moves each entry whose parent is parentPath into a node under parent, then recurses with that
  // entry's path. Trash entries are never attached.
  auto it = list.begin();
  while (it != list.end()) {
    if (it->parent != parentPath || it->kind == kFolderTrash) {
      ++it;
      continue;
    }
    FolderEntry entry = std::move(*it);
    it = list.erase(it);
    std::u16string shown = entry.name;
    // Inbox and Sent names lose their first two and last characters for display. collectSelection
    // restores the full names.
    if ((entry.kind == kFolderInbox || entry.kind == kFolderSent) && shown.size() >= 3) {
      shown = shown.substr(2, shown.size() - 3);
    }
    auto* node = new FolderNode();
    node->setName(shown);
    node->setState((entry.flags & FolderEntry::notSelectable) != 0 ? kFolderNotSelectable
                   : entry.selected != 0                           ? kFolderSelected
                                                                   : kFolderUnselected);
    node->setId(entry.id);
    // Kinds 0, 2, 4 and 5 are copied as they are, and 3 is stored as kFolderOther. Any other kind
    // leaves the node's kind as constructed.
    switch (entry.kind) {
      case 0:
      case 2:
      case 4:
      case 5:
        node->setKind(entry.kind);
        break;
      case 3:
        node->setKind(kFolderOther);
        break;
      default:
        break;
    }
    // A node that cannot be appended is freed. Its entry is already erased, so the folder is
    // dropped, while its children's entries stay unattached in the list.
    if (parent->appendChild(node) != 0) {
      deleteFolderTree(node);
      continue;
    }
    const std::size_t before = list.size();
    if (int code = attachChildFolders(list, entry.path(rootName), rootName, node)) return code;
    // The recursion may erase the entry that it points to, so after any removal the scan restarts
    // from the front. Entries already handled are gone from the list, so nothing is attached
    // twice.
    if (list.size() != before) it = list.begin();
  }
  return kSettingsOk;
}

namespace {

// The selection of `node` and its subtree; one sync database object for the
// whole walk, so that its folder view is opened once. A folder document that
// cannot be updated (the database locked by another writer, a full disk)
// keeps its node modified and ends the updates: `*failed` takes its status,
// and the nodes not reached keep theirs for the next commit.
void collectSelection(UserSyncDB& db, FolderNode* node, bool serverSupport, const std::u16string& rootName,
                      const std::u16string& parentPath, FolderEntryList* list, notes::STATUS* failed) {
  if (serverSupport && node->isModified() && *failed == notes::NOERROR) {
    *failed = db.updateFolderById(node->getId(), kKeepValue, kKeepValue,
                                  node->getState() == kFolderSelected ? 1 : 0, nullptr);
    if (*failed == notes::NOERROR) node->setModified(false);
  }
  FolderEntry entry;
  entry.id = node->getId();
  // Inbox and Sent get their full constant names back, matching the paths under which saved
  // choices are looked up.
  entry.name = node->getKind() == kFolderInbox  ? kInboxName
               : node->getKind() == kFolderSent ? kSentName
                                                : node->name();
  entry.parent = parentPath;
  entry.kind = node->getKind();
  entry.selected = node->getState() == kFolderSelected ? 1 : 0;
  list->push_back(entry);
  // Children of the root get their bare name as the parent path, and deeper nodes get parent\name.
  // This is the same form FolderEntry::path produces.
  const std::u16string path = (entry.name == rootName || parentPath == rootName || parentPath.empty())
                                  ? entry.name
                                  : parentPath + u'\\' + entry.name;
  for (FolderNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    collectSelection(db, child, serverSupport, rootName, path, list, failed);
  }
}

// True if this node or any descendant has a choice that is not yet saved.
bool anyPending(const FolderNode* node) {
  if (node->isPending()) return true;
  for (const FolderNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (anyPending(child)) return true;
  }
  return false;
}

// Clears the mark on the whole subtree after a successful save.
void clearPending(FolderNode* node) {
  node->setPending(false);
  for (FolderNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    clearPending(child);
  }
}

}  // namespace

int collectFolderSelection(notes::DBHANDLE syncDb, FolderNode* node, bool serverSupport,
                           const std::u16string& rootName, const std::u16string& parentPath,
                           FolderEntryList* list) {
  UserSyncDB db(syncDb);
  // Every node is still listed when an update fails. Only the returned code reports the failure.
  notes::STATUS failed = notes::NOERROR;
  collectSelection(db, node, serverSupport, rootName, parentPath, list, &failed);
  return failed == notes::NOERROR ? kSettingsOk : kFolderNotesFailure;
}

// --- the server capability ---------------------------------------------------------

bool getOTAFolderManagementServerSupport(const std::string& serverName) {
  const std::optional<std::string> path = profilesDatabasePath(serverName);
  // No profiles database path means no support.
  if (!path) return false;
  notes::DBHANDLE db = 0;
  if (openNotesDatabase(path->c_str(), kProfilesOpenOptions, &db) != notes::NOERROR) return false;
  notes::NOTEHANDLE profile = 0;
  bool support = false;
  if (notes::NSFProfileOpen(db, kConfigurationProfile,
                            static_cast<notes::WORD>(std::strlen(kConfigurationProfile)), nullptr, 0,
                            notes::FALSE, &profile) == notes::NOERROR) {
    notes::NUMBER value = 0;
    // The number must exist and lie in range before the cast to int64. Any nonzero value means
    // support.
    if (notes::NSFItemGetNumber(profile, "OTAFolderManagementServerSupport", &value) && value > -9.2e18 &&
        value < 9.2e18) {
      support = static_cast<std::uint32_t>(static_cast<std::int64_t>(value)) != 0;
    }
  } else {
    // A failed open leaves no note to close along with the database.
    profile = 0;
  }
  closeNoteAndDatabase(db, profile);
  return support;
}

// --- the session's tree --------------------------------------------------------------

int loadFolderTree(NotesSession& session, FolderNode** root) {
  // An existing tree is returned as is.
  if (*root != nullptr) return kSettingsOk;
  setLegacyNotesRuntimeFlag(detectLegacyNotesRuntime());
  OpenDatabases open;
  if (int code = session.checkMailFileMatchesLocation(&open.mailFile); code != kSettingsOk) return code;
  if (int code = session.openStateDatabase(&open.syncDb); code != kSettingsOk) return code;
  FolderEntryList list;
  // With server support, the list comes from the synced folder documents. Otherwise it comes
  // straight from the mail file's design notes.
  if (getOTAFolderManagementServerSupport(session.serverName())) {
    if (!collectSyncedFolders(open.mailFile, open.syncDb, &list)) return kFolderSyncFailed;
  } else if (int code = collectMailFolders(session, open.mailFile, open.syncDb, &open.userInfo, &list)) {
    return code;
  }
  // The synced path does not open the user info note, which the save below needs.
  if (open.userInfo == 0) {
    if (int code = session.openUserInfoNote(open.syncDb, &open.userInfo); code != kSettingsOk) return code;
  }
  // buildFolderTree consumes its list, so it gets a copy, and the full list is saved as
  // RedirectFolderNames.
  FolderEntryList copy = list;
  std::u16string rootName;
  if (int code = buildFolderTree(copy, &rootName, root)) return code;
  // The tree is already in *root here, so a failed save still leaves it built.
  return saveRedirectFolderNames(open.userInfo, rootName, list);
}

int saveFolderSelection(NotesSession& session, FolderNode* root) {
  // With no folder chosen since the selection was stored there is nothing to
  // write: the sync database is not even opened, so an Apply of other
  // settings does not fail where it cannot be (a nearly full disk).
  if (root == nullptr || !anyPending(root)) return kSettingsOk;
  setLegacyNotesRuntimeFlag(detectLegacyNotesRuntime());
  OpenDatabases open;
  if (int code = session.openStateDatabase(&open.syncDb); code != kSettingsOk) return code;
  if (int code = session.openUserInfoNote(open.syncDb, &open.userInfo); code != kSettingsOk) return code;
  const bool support = getOTAFolderManagementServerSupport(session.serverName());
  FolderEntryList list;
  // A folder document left as it was fails the commit before the list is
  // written: the choice stays pending for the next commit.
  if (int code = collectFolderSelection(open.syncDb, root, support, root->name(), u"", &list)) return code;
  const int code = saveRedirectFolderNames(open.userInfo, root->name(), list);
  // Pending marks are cleared only once the list is stored, so a failed save keeps them for the
  // next commit.
  if (code == kSettingsOk) clearPending(root);
  return code;
}

// --- the folder slots ------------------------------------------------------------------

int enumerateFolders(NotesSession& session, kvn::FolderNode* parent, kvn::FolderCallback cb, void* ctx) {
  // A missing callback is reported as 1.
  if (cb == nullptr) return 1;
  if (int code = session.loadFolderList(); code != kSettingsOk) {
    // kServerNotResponding maps to kFolderServerUnreachable. Other codes pass through.
    return code == kServerNotResponding ? kFolderServerUnreachable : code;
  }
  auto visit = [&](FolderNode* node) {
    const std::u16string name = node->name();  // the callback gets its own copy
    return cb(ctx, name.c_str(), static_cast<int>(node->getState()), static_cast<int>(node->getKind()), node);
  };
  // With no parent, only the root is visited. With a parent, its direct children are visited in
  // order until a callback returns nonzero, and that value is returned.
  if (parent == nullptr) {
    FolderNode* root = fromTableNode(session.getFolderList());
    return root == nullptr ? 0 : visit(root);
  }
  for (FolderNode* child = fromTableNode(parent)->getFirstChild(); child != nullptr;
       child = child->getNextSibling()) {
    if (int result = visit(child)) return result;
  }
  return 0;
}

int setFolderSelected(kvn::FolderNode* folder, bool redirect) {
  FolderNode* node = fromTableNode(folder);
  // Returns 1 for an unknown node or for a path level that cannot be selected.
  if (node == nullptr || node->getState() == kFolderNotSelectable) return 1;
  const std::uint32_t state = redirect ? kFolderSelected : kFolderUnselected;
  // Only a real change marks the node: modified drives the folder document update, pending drives
  // the saved list. Setting the same state leaves both marks untouched.
  if (node->getState() != state) {
    node->setState(state);
    node->setModified(true);
    node->setPending(true);
  }
  return 0;
}

int MailFolderStore::loadFolderTree(NotesSession& session, kvn::FolderNode** root) {
  // The caller's tree pointer is converted, loaded if absent, and written back.
  FolderNode* tree = fromTableNode(*root);
  int code = qvnotes::loadFolderTree(session, &tree);
  *root = tree;
  return code;
}

int MailFolderStore::saveFolderSelection(NotesSession& session, kvn::FolderNode* root) {
  return qvnotes::saveFolderSelection(session, fromTableNode(root));
}

void MailFolderStore::destroyFolderTree(kvn::FolderNode* root) { deleteFolderTree(fromTableNode(root)); }

}  // namespace qvnotes
