// Extended MAPI as the Exchange plug-in calls it: the global calls, the
// profile administration, sessions, message stores, folders, messages,
// attachments, streams, tables and the address book. Objects are COM-style:
// every one handed out holds a reference that the caller gives back with
// Release. Narrow texts are in the ANSI code page; wide texts are UTF-16.
//
// Data lives under the folder named by QV_MAPI_DATA (see README.md): the
// profiles, the directory of users, and one SQLite file per mailbox. Every
// SaveChanges is one SQLite transaction.
#pragma once

#include "mapi/codes.h"
#include "mapi/types.h"
#include "win/com.h"

namespace mapi {

using win::IUnknown;

class IMAPITable;
class IMAPIFolder;
class IMessage;

class IMAPIProp : public IUnknown {
 public:
  // The text of the last failure of this object (allocated; MAPIFreeBuffer).
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT SaveChanges(ULONG flags) = 0;
  // Null tags: every property. Missing ones come back as PT_ERROR with
  // MAPI_E_NOT_FOUND and the call answers MAPI_W_ERRORS_RETURNED.
  virtual HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** props) = 0;
  virtual HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags,
                               IUnknown** object) = 0;
  virtual HRESULT SetProps(ULONG count, const SPropValue* props, SPropProblemArray** problems) = 0;
  virtual HRESULT DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems) = 0;
  // Tags of named properties (type PT_UNSPECIFIED); unknown names come back
  // as PT_ERROR unless MAPI_CREATE is given.
  virtual HRESULT GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags, SPropTagArray** tags) = 0;
};

using IProfSect = IMAPIProp;
using IMailUser = IMAPIProp;

class IStream : public IUnknown {
 public:
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* position) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

class IMAPITable : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT SetColumns(const SPropTagArray* columns, ULONG flags) = 0;
  virtual HRESULT QueryColumns(ULONG flags, SPropTagArray** columns) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT SeekRow(BOOKMARK origin, LONG rowCount, LONG* sought) = 0;
  virtual HRESULT QueryRows(LONG rowCount, ULONG flags, SRowSet** rows) = 0;
  virtual HRESULT Restrict(const SRestriction* restriction, ULONG flags) = 0;
  virtual HRESULT FindRow(const SRestriction* restriction, BOOKMARK origin, ULONG flags) = 0;
  virtual HRESULT SortTable(const SSortOrderSet* order, ULONG flags) = 0;
};

class IMAPIContainer : public IMAPIProp {
 public:
  virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT GetHierarchyTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenEntry(ULONG entryIdSize, const BYTE* entryId, const IID* iid, ULONG flags,
                            ULONG* objectType, IUnknown** object) = 0;
};

class IMAPIFolder : public IMAPIContainer {
 public:
  virtual HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) = 0;
  virtual HRESULT DeleteMessages(const ENTRYLIST* messages, ULONG_PTR uiParam, void* progress,
                                 ULONG flags) = 0;
  // `name` and `comment` are wide (char16_t) when flags carry MAPI_UNICODE.
  virtual HRESULT CreateFolder(ULONG folderType, const char* name, const char* comment, const IID* iid,
                               ULONG flags, IMAPIFolder** folder) = 0;
  virtual HRESULT EmptyFolder(ULONG_PTR uiParam, void* progress, ULONG flags) = 0;
};

class IAttach : public IMAPIProp {};

class IMessage : public IMAPIProp {
 public:
  virtual HRESULT GetAttachmentTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenAttach(ULONG attachNum, const IID* iid, ULONG flags, IAttach** attach) = 0;
  virtual HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) = 0;
  // Adds rows (MODRECIP_ADD) or replaces the whole list (0).
  virtual HRESULT ModifyRecipients(ULONG flags, const ADRLIST* recipients) = 0;
};
inline constexpr ULONG MODRECIP_ADD = 0x00000002;

class IMsgStore : public IMAPIProp {
 public:
  // A null entry id opens the root folder.
  virtual HRESULT OpenEntry(ULONG entryIdSize, const BYTE* entryId, const IID* iid, ULONG flags,
                            ULONG* objectType, IUnknown** object) = 0;
  virtual HRESULT CompareEntryIDs(ULONG size1, const BYTE* entryId1, ULONG size2, const BYTE* entryId2,
                                  ULONG flags, ULONG* result) = 0;
  virtual HRESULT GetReceiveFolder(const char* messageClass, ULONG flags, ULONG* entryIdSize, BYTE** entryId,
                                   char** explicitClass) = 0;
};

class IAddrBook : public IMAPIProp {
 public:
  virtual HRESULT OpenEntry(ULONG entryIdSize, const BYTE* entryId, const IID* iid, ULONG flags,
                            ULONG* objectType, IUnknown** object) = 0;
  // Gives every entry (found by its PR_ENTRYID) the requested columns
  // first, then its other properties.
  virtual HRESULT PrepareRecips(ULONG flags, const SPropTagArray* columns, ADRLIST* recipients) = 0;
  // The address dialog; *recipients receives the chosen entries
  // (MAPI_E_USER_CANCEL when the user cancels).
  virtual HRESULT Address(ULONG_PTR* uiParam, ADRPARM* parameters, ADRLIST** recipients) = 0;
};

class IMsgServiceAdmin : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT GetMsgServiceTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT CreateMsgService(const char* service, const char* displayName, ULONG_PTR uiParam,
                                   ULONG flags) = 0;
  virtual HRESULT DeleteMsgService(const MAPIUID* uid) = 0;
  virtual HRESULT ConfigureMsgService(const MAPIUID* uid, ULONG_PTR uiParam, ULONG flags, ULONG count,
                                      const SPropValue* props) = 0;
  virtual HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, ULONG flags,
                                     IProfSect** section) = 0;
};

class IProfAdmin : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT GetProfileTable(ULONG flags, IMAPITable** table) = 0;
  // E_ACCESSDENIED when a profile of that name exists.
  virtual HRESULT CreateProfile(const char* name, const char* password, ULONG_PTR uiParam, ULONG flags) = 0;
  virtual HRESULT DeleteProfile(const char* name, ULONG flags) = 0;
  virtual HRESULT SetDefaultProfile(const char* name, ULONG flags) = 0;
  virtual HRESULT AdminServices(const char* name, const char* password, ULONG_PTR uiParam, ULONG flags,
                                IMsgServiceAdmin** admin) = 0;
};

class IMAPISession : public IUnknown {
 public:
  virtual HRESULT GetLastError(HRESULT result, ULONG flags, MAPIERROR** error) = 0;
  virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) = 0;
  // MAPI_E_UNKNOWN_FLAGS for flags outside MDB_NO_DIALOG, MDB_WRITE,
  // MDB_TEMPORARY, MDB_NO_MAIL, MDB_ONLINE and MAPI_BEST_ACCESS.
  virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, const BYTE* entryId, const IID* iid,
                               ULONG flags, IMsgStore** store) = 0;
  virtual HRESULT OpenAddressBook(ULONG_PTR uiParam, const IID* iid, ULONG flags, IAddrBook** book) = 0;
  virtual HRESULT GetStatusTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenEntry(ULONG entryIdSize, const BYTE* entryId, const IID* iid, ULONG flags,
                            ULONG* objectType, IUnknown** object) = 0;
  virtual HRESULT CompareEntryIDs(ULONG size1, const BYTE* entryId1, ULONG size2, const BYTE* entryId2,
                                  ULONG flags, ULONG* result) = 0;
  // The user's address-book entry id (allocated; MAPIFreeBuffer).
  virtual HRESULT QueryIdentity(ULONG* entryIdSize, BYTE** entryId) = 0;
  virtual HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) = 0;
};

struct MAPIINIT_0 {
  ULONG ulVersion = 0;
  ULONG ulFlags = 0;
};

// Counted per process: each MAPIInitialize needs its MAPIUninitialize.
HRESULT MAPIInitialize(const MAPIINIT_0* init);
void MAPIUninitialize();
// Without a profile name (or with MAPI_LOGON_UI and an unknown one) the
// profile chooser is shown; its cancel is MAPI_E_USER_CANCEL.
HRESULT MAPILogonEx(ULONG_PTR uiParam, const char* profileName, const char* password, ULONG flags,
                    IMAPISession** session);
HRESULT MAPIAdminProfiles(ULONG flags, IProfAdmin** admin);

// Linked allocations: everything allocated "more" on a buffer is freed
// with it.
HRESULT MAPIAllocateBuffer(ULONG size, void** buffer);
HRESULT MAPIAllocateMore(ULONG size, void* parent, void** buffer);
ULONG MAPIFreeBuffer(void* buffer);
void FreeProws(SRowSet* rows);
void FreePadrlist(ADRLIST* list);

// Reads every row of a table (after the columns, restriction and sort
// order given), at most maxRows when that is not 0.
HRESULT HrQueryAllRows(IMAPITable* table, const SPropTagArray* columns, const SRestriction* restriction,
                       const SSortOrderSet* order, LONG maxRows, SRowSet** rows);
// MAPI_E_NOT_FOUND when the property is missing (no value is handed out).
HRESULT HrGetOneProp(IMAPIProp* object, ULONG tag, SPropValue** value);
HRESULT HrSetOneProp(IMAPIProp* object, const SPropValue* value);
// Copies `count` values into one allocation made with `allocateBuffer`
// (MAPIAllocateBuffer when null). The error code is returned (0 success).
using AllocateBufferFn = HRESULT (*)(ULONG, void**);
using AllocateMoreFn = HRESULT (*)(ULONG, void*, void**);
HRESULT ScDupPropset(int count, const SPropValue* source, AllocateBufferFn allocateBuffer, SPropValue** copy);
// This stand-in's own additions, for a caller that walks many objects of a
// store in one of its own calls. Null or another kind of store:
// MAPI_E_INVALID_PARAMETER. Holds nest; each hold needs its release.
//
// Reads held together: until HrReleaseStoreReads, the store's reads see one
// state of its file, taken at the first read, and lock the file once
// instead of once a read. A save through the store ends that state; the
// reads after take a new one that has it. Saves of other processes (and of
// other store objects over the same mailbox) are seen once the reads are
// released: hold them for one call, never from one call to the next.
HRESULT HrHoldStoreReads(IMsgStore* store);
HRESULT HrReleaseStoreReads(IMsgStore* store);
// Saves held together: until HrReleaseStoreSaves, each SaveChanges through
// the store stays whole or nothing, but they are written to the file
// together at the release (or every 256 saves, so that other writers, who
// wait meanwhile, do not wait long). The release answers how writing them
// went; when it fails, the saves held since the last write are lost.
HRESULT HrHoldStoreSaves(IMsgStore* store);
HRESULT HrReleaseStoreSaves(IMsgStore* store);
// Which of the data folder's shared files made the calling thread's last
// MAPILogonEx fail with a store failure (damaged, or not to be read or
// written), so that the caller can name it to the user: the profiles or the
// directory (the address book). MAPI_LOGON_STORE_NONE after a logon that
// succeeded or failed otherwise.
inline constexpr ULONG MAPI_LOGON_STORE_NONE = 0;
inline constexpr ULONG MAPI_LOGON_STORE_PROFILES = 1;
inline constexpr ULONG MAPI_LOGON_STORE_DIRECTORY = 2;
ULONG MAPILogonFailedStore();
// Upper-case hex digits, two per byte, NUL-terminated into `text`
// (2 * size + 1 characters).
void HexFromBin(const BYTE* data, int size, char* text);

}  // namespace mapi
