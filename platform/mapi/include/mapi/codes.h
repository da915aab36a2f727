// The published values of Extended MAPI that the system uses: property
// types and tags, named-property ids, result codes and flags. Declared here
// once, from the published property and error-code documentation.
#pragma once

#include <cstdint>

#include "win/com.h"
#include "win/types.h"

namespace mapi {

using win::BYTE;
using win::DWORD;
using win::FAILED;
using win::HRESULT;
using win::LONG;
using win::SUCCEEDED;
using win::ULONG;
using ULONG_PTR = std::uintptr_t;

// Property tags: the id in the high word, the type in the low word.
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
// Keeps the whole low word, so a multi-valued type keeps its MV_FLAG:
// PROP_TYPE(PR_ADDITIONAL_REN_ENTRYIDS) is 0x1102, not PT_BINARY.
constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFFu; }
// The shift is on an unsigned value, so ids of 0x8000 and above come back whole:
// PROP_ID(PR_EMS_AB_HOME_MDB) is 0x8006.
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
// Keeps the id and replaces the type, which maps the _A and _W forms of one tag onto each other.
// For example, CHANGE_PROP_TYPE(PR_SUBJECT_A, PT_UNICODE) gives 0x0037001F, which is PR_SUBJECT_W.
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

// Property types.
inline constexpr ULONG PT_UNSPECIFIED = 0x0000;
// PT_NULL is 1, so PR_NULL, built from it with id 0, is the tag 0x00000001.
inline constexpr ULONG PT_NULL = 0x0001;
inline constexpr ULONG PT_LONG = 0x0003;
inline constexpr ULONG PT_ERROR = 0x000A;
inline constexpr ULONG PT_BOOLEAN = 0x000B;
inline constexpr ULONG PT_OBJECT = 0x000D;
// PT_STRING8 and PT_UNICODE differ only in the lowest bit, 0x1E against 0x1F, and that bit is the
// whole difference between each _A tag and its _W twin.
inline constexpr ULONG PT_STRING8 = 0x001E;
inline constexpr ULONG PT_UNICODE = 0x001F;
inline constexpr ULONG PT_SYSTIME = 0x0040;
inline constexpr ULONG PT_BINARY = 0x0102;
// MV_FLAG is a bit ORed onto a single-value type, so PT_MV_BINARY is 0x1000 | 0x0102 = 0x1102.
// (type & MV_FLAG) is nonzero for each of the three PT_MV_ types below.
inline constexpr ULONG MV_FLAG = 0x1000;
inline constexpr ULONG PT_MV_STRING8 = MV_FLAG | PT_STRING8;
inline constexpr ULONG PT_MV_UNICODE = MV_FLAG | PT_UNICODE;
inline constexpr ULONG PT_MV_BINARY = MV_FLAG | PT_BINARY;

// Property tags.
inline constexpr ULONG PR_NULL = PROP_TAG(PT_NULL, 0x0000);
// PROP_TAG(PT_STRING8, 0x001A) is (0x001A << 16) | 0x001E = 0x001A001E. The id and the type must
// each fit in 16 bits, or they spill into each other's half.
inline constexpr ULONG PR_MESSAGE_CLASS_A = PROP_TAG(PT_STRING8, 0x001A);
inline constexpr ULONG PR_MESSAGE_CLASS_W = PROP_TAG(PT_UNICODE, 0x001A);
// The unsuffixed names alias the _A tags, so code that uses them asks for 8-bit strings. The same
// holds for PR_DISPLAY_NAME, PR_ADDRTYPE and PR_EMAIL_ADDRESS.
inline constexpr ULONG PR_MESSAGE_CLASS = PR_MESSAGE_CLASS_A;
// PT_LONG tags end in 0x0003, so PR_SENSITIVITY is 0x00360003.
inline constexpr ULONG PR_SENSITIVITY = PROP_TAG(PT_LONG, 0x0036);
inline constexpr ULONG PR_SUBJECT_A = PROP_TAG(PT_STRING8, 0x0037);
inline constexpr ULONG PR_SUBJECT_W = PROP_TAG(PT_UNICODE, 0x0037);
inline constexpr ULONG PR_SENT_REPRESENTING_ENTRYID = PROP_TAG(PT_BINARY, 0x0041);
inline constexpr ULONG PR_SENT_REPRESENTING_NAME_A = PROP_TAG(PT_STRING8, 0x0042);
inline constexpr ULONG PR_SENT_REPRESENTING_NAME_W = PROP_TAG(PT_UNICODE, 0x0042);
inline constexpr ULONG PR_SENT_REPRESENTING_ADDRTYPE_A = PROP_TAG(PT_STRING8, 0x0064);
inline constexpr ULONG PR_SENT_REPRESENTING_EMAIL_ADDRESS_A = PROP_TAG(PT_STRING8, 0x0065);
inline constexpr ULONG PR_RECIPIENT_TYPE = PROP_TAG(PT_LONG, 0x0C15);
inline constexpr ULONG PR_MESSAGE_FLAGS = PROP_TAG(PT_LONG, 0x0E07);
inline constexpr ULONG PR_PARENT_ENTRYID = PROP_TAG(PT_BINARY, 0x0E09);
inline constexpr ULONG PR_HASATTACH = PROP_TAG(PT_BOOLEAN, 0x0E1B);
inline constexpr ULONG PR_ATTACH_NUM = PROP_TAG(PT_LONG, 0x0E21);
inline constexpr ULONG PR_INSTANCE_KEY = PROP_TAG(PT_BINARY, 0x0FF6);
inline constexpr ULONG PR_RECORD_KEY = PROP_TAG(PT_BINARY, 0x0FF9);
inline constexpr ULONG PR_STORE_ENTRYID = PROP_TAG(PT_BINARY, 0x0FFB);
inline constexpr ULONG PR_OBJECT_TYPE = PROP_TAG(PT_LONG, 0x0FFE);
// PR_ENTRYID is 0x0FFF0102; every other ..._ENTRYID tag here is also PT_BINARY, each with its own
// id.
inline constexpr ULONG PR_ENTRYID = PROP_TAG(PT_BINARY, 0x0FFF);
// PR_BODY_A is 0x1000001E. Its id equals MV_FLAG's value but sits in the high word, so PROP_TYPE
// gives 0x001E and the tag does not read as multi-valued.
inline constexpr ULONG PR_BODY_A = PROP_TAG(PT_STRING8, 0x1000);
inline constexpr ULONG PR_BODY_W = PROP_TAG(PT_UNICODE, 0x1000);
inline constexpr ULONG PR_ROWID = PROP_TAG(PT_LONG, 0x3000);
inline constexpr ULONG PR_DISPLAY_NAME_A = PROP_TAG(PT_STRING8, 0x3001);
inline constexpr ULONG PR_DISPLAY_NAME_W = PROP_TAG(PT_UNICODE, 0x3001);
inline constexpr ULONG PR_DISPLAY_NAME = PR_DISPLAY_NAME_A;
inline constexpr ULONG PR_ADDRTYPE_A = PROP_TAG(PT_STRING8, 0x3002);
inline constexpr ULONG PR_ADDRTYPE_W = PROP_TAG(PT_UNICODE, 0x3002);
inline constexpr ULONG PR_ADDRTYPE = PR_ADDRTYPE_A;
inline constexpr ULONG PR_EMAIL_ADDRESS_A = PROP_TAG(PT_STRING8, 0x3003);
inline constexpr ULONG PR_EMAIL_ADDRESS_W = PROP_TAG(PT_UNICODE, 0x3003);
inline constexpr ULONG PR_EMAIL_ADDRESS = PR_EMAIL_ADDRESS_A;
inline constexpr ULONG PR_COMMENT_A = PROP_TAG(PT_STRING8, 0x3004);
inline constexpr ULONG PR_DEPTH = PROP_TAG(PT_LONG, 0x3005);
inline constexpr ULONG PR_PROVIDER_DISPLAY_A = PROP_TAG(PT_STRING8, 0x3006);
inline constexpr ULONG PR_CREATION_TIME = PROP_TAG(PT_SYSTIME, 0x3007);
inline constexpr ULONG PR_LAST_MODIFICATION_TIME = PROP_TAG(PT_SYSTIME, 0x3008);
inline constexpr ULONG PR_RESOURCE_FLAGS = PROP_TAG(PT_LONG, 0x3009);
inline constexpr ULONG PR_SEARCH_KEY = PROP_TAG(PT_BINARY, 0x300B);
inline constexpr ULONG PR_DEFAULT_STORE = PROP_TAG(PT_BOOLEAN, 0x3400);
inline constexpr ULONG PR_MDB_PROVIDER = PROP_TAG(PT_BINARY, 0x3414);
inline constexpr ULONG PR_IPM_SUBTREE_ENTRYID = PROP_TAG(PT_BINARY, 0x35E0);
inline constexpr ULONG PR_IPM_OUTBOX_ENTRYID = PROP_TAG(PT_BINARY, 0x35E2);
inline constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = PROP_TAG(PT_BINARY, 0x35E3);
inline constexpr ULONG PR_IPM_SENTMAIL_ENTRYID = PROP_TAG(PT_BINARY, 0x35E4);
inline constexpr ULONG PR_FOLDER_TYPE = PROP_TAG(PT_LONG, 0x3601);
inline constexpr ULONG PR_CONTENT_COUNT = PROP_TAG(PT_LONG, 0x3602);
inline constexpr ULONG PR_SUBFOLDERS = PROP_TAG(PT_BOOLEAN, 0x360A);
inline constexpr ULONG PR_CONTAINER_CLASS_A = PROP_TAG(PT_STRING8, 0x3613);
inline constexpr ULONG PR_CONTAINER_CLASS_W = PROP_TAG(PT_UNICODE, 0x3613);
inline constexpr ULONG PR_IPM_APPOINTMENT_ENTRYID = PROP_TAG(PT_BINARY, 0x36D0);
inline constexpr ULONG PR_IPM_CONTACT_ENTRYID = PROP_TAG(PT_BINARY, 0x36D1);
inline constexpr ULONG PR_IPM_JOURNAL_ENTRYID = PROP_TAG(PT_BINARY, 0x36D2);
inline constexpr ULONG PR_IPM_NOTE_ENTRYID = PROP_TAG(PT_BINARY, 0x36D3);
inline constexpr ULONG PR_IPM_TASK_ENTRYID = PROP_TAG(PT_BINARY, 0x36D4);
inline constexpr ULONG PR_IPM_DRAFTS_ENTRYID = PROP_TAG(PT_BINARY, 0x36D7);
// Besides PR_EMS_AB_PROXY_ADDRESSES, this is the only multi-valued tag here: 0x36D8 << 16 | 0x1102
// = 0x36D81102.
inline constexpr ULONG PR_ADDITIONAL_REN_ENTRYIDS = PROP_TAG(PT_MV_BINARY, 0x36D8);
// PR_ATTACH_DATA_BIN and PR_ATTACH_DATA_OBJ share the id 0x3701 and differ only in type,
// 0x37010102 against 0x3701000D. CHANGE_PROP_TYPE turns one into the other.
inline constexpr ULONG PR_ATTACH_DATA_BIN = PROP_TAG(PT_BINARY, 0x3701);
inline constexpr ULONG PR_ATTACH_DATA_OBJ = PROP_TAG(PT_OBJECT, 0x3701);
inline constexpr ULONG PR_ATTACH_FILENAME_A = PROP_TAG(PT_STRING8, 0x3704);
inline constexpr ULONG PR_ATTACH_METHOD = PROP_TAG(PT_LONG, 0x3705);
inline constexpr ULONG PR_ATTACH_LONG_FILENAME_A = PROP_TAG(PT_STRING8, 0x3707);
inline constexpr ULONG PR_RENDERING_POSITION = PROP_TAG(PT_LONG, 0x370B);
inline constexpr ULONG PR_ATTACH_MIME_TAG_A = PROP_TAG(PT_STRING8, 0x370E);
inline constexpr ULONG PR_DISPLAY_TYPE = PROP_TAG(PT_LONG, 0x3900);
inline constexpr ULONG PR_SMTP_ADDRESS_A = PROP_TAG(PT_STRING8, 0x39FE);
inline constexpr ULONG PR_SEND_RICH_INFO = PROP_TAG(PT_BOOLEAN, 0x3A40);
inline constexpr ULONG PR_DEFAULT_PROFILE = PROP_TAG(PT_BOOLEAN, 0x3D04);
inline constexpr ULONG PR_SERVICE_NAME_A = PROP_TAG(PT_STRING8, 0x3D09);
inline constexpr ULONG PR_SERVICE_UID = PROP_TAG(PT_BINARY, 0x3D0C);
inline constexpr ULONG PR_PROFILE_NAME_A = PROP_TAG(PT_STRING8, 0x3D12);
inline constexpr ULONG PR_IDENTITY_DISPLAY_A = PROP_TAG(PT_STRING8, 0x3E00);
inline constexpr ULONG PR_IDENTITY_ENTRYID = PROP_TAG(PT_BINARY, 0x3E01);
inline constexpr ULONG PR_RESOURCE_TYPE = PROP_TAG(PT_LONG, 0x3E03);
inline constexpr ULONG PR_STATUS_CODE = PROP_TAG(PT_LONG, 0x3E04);
inline constexpr ULONG PR_RECIPIENT_TRACKSTATUS = PROP_TAG(PT_LONG, 0x5FFF);
inline constexpr ULONG PR_SOURCE_KEY = PROP_TAG(PT_BINARY, 0x65E0);
inline constexpr ULONG PR_PARENT_SOURCE_KEY = PROP_TAG(PT_BINARY, 0x65E1);
inline constexpr ULONG PR_CHANGE_KEY = PROP_TAG(PT_BINARY, 0x65E2);
inline constexpr ULONG PR_PROFILE_HOME_SERVER = PROP_TAG(PT_STRING8, 0x6602);
inline constexpr ULONG PR_PROFILE_USER = PROP_TAG(PT_STRING8, 0x6603);
inline constexpr ULONG PR_PROFILE_CONNECT_FLAGS = PROP_TAG(PT_LONG, 0x6604);
inline constexpr ULONG PR_PROFILE_UNRESOLVED_NAME = PROP_TAG(PT_STRING8, 0x6607);
inline constexpr ULONG PR_PROFILE_UNRESOLVED_SERVER = PROP_TAG(PT_STRING8, 0x6608);
inline constexpr ULONG PR_ATTACHMENT_HIDDEN = PROP_TAG(PT_BOOLEAN, 0x7FFE);
// Directory properties of the Exchange address book.
inline constexpr ULONG PR_EMS_AB_HOME_MDB = PROP_TAG(PT_STRING8, 0x8006);
// A multi-valued 8-bit string tag, 0x800F101E. The _A name is an alias of the same tag, and no _W
// form is declared.
inline constexpr ULONG PR_EMS_AB_PROXY_ADDRESSES = PROP_TAG(PT_MV_STRING8, 0x800F);
inline constexpr ULONG PR_EMS_AB_PROXY_ADDRESSES_A = PR_EMS_AB_PROXY_ADDRESSES;
inline constexpr ULONG PR_EMS_AB_OBJ_DIST_NAME = PROP_TAG(PT_STRING8, 0x803C);

// Named-property ids of the appointment set and the common set.
inline constexpr LONG PidLidBusyStatus = 0x8205;
// Named-property ids are plain LONG numbers with no type in a low word, so they are not property
// tags and are not built with PROP_TAG.
inline constexpr LONG PidLidLocation = 0x8208;
inline constexpr LONG PidLidAppointmentStartWhole = 0x820D;
inline constexpr LONG PidLidAppointmentEndWhole = 0x820E;
inline constexpr LONG PidLidAppointmentDuration = 0x8213;
inline constexpr LONG PidLidAppointmentSubType = 0x8215;
inline constexpr LONG PidLidAppointmentRecur = 0x8216;
inline constexpr LONG PidLidResponseStatus = 0x8218;
inline constexpr LONG PidLidRecurring = 0x8223;
inline constexpr LONG PidLidExceptionReplaceTime = 0x8228;
inline constexpr LONG PidLidRecurrenceType = 0x8231;
inline constexpr LONG PidLidTimeZoneStruct = 0x8233;
inline constexpr LONG PidLidTimeZoneDescription = 0x8234;
inline constexpr LONG PidLidClipStart = 0x8235;
inline constexpr LONG PidLidClipEnd = 0x8236;
inline constexpr LONG PidLidToAttendeesString = 0x823B;
inline constexpr LONG PidLidReminderDelta = 0x8501;
inline constexpr LONG PidLidReminderSet = 0x8503;
inline constexpr LONG PidLidReminderSignalTime = 0x8560;
// Of the meeting set.
inline constexpr LONG PidLidGlobalObjectId = 0x0003;
// These two ids are small numbers, unlike the 0x8xxx ids above. The number alone does not say
// which set an id belongs to, so an id only means something together with its set's GUID.
inline constexpr LONG PidLidCleanGlobalObjectId = 0x0023;

// Results.
inline constexpr HRESULT S_OK = 0;
// Each code is written as an unsigned literal and then cast, so any value with the top bit set
// becomes a negative HRESULT: 0x80004005 is -2147467259.
inline constexpr HRESULT MAPI_E_CALL_FAILED = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT MAPI_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = static_cast<HRESULT>(0x80004002u);
// MAPI_E_NO_ACCESS and E_ACCESSDENIED below are both 0x80070005, so either constant matches the
// same result.
inline constexpr HRESULT MAPI_E_NO_ACCESS = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT MAPI_E_NO_SUPPORT = static_cast<HRESULT>(0x80040102u);
inline constexpr HRESULT MAPI_E_BAD_CHARWIDTH = static_cast<HRESULT>(0x80040103u);
inline constexpr HRESULT MAPI_E_STRING_TOO_LONG = static_cast<HRESULT>(0x80040105u);
inline constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = static_cast<HRESULT>(0x80040106u);
inline constexpr HRESULT MAPI_E_INVALID_ENTRYID = static_cast<HRESULT>(0x80040107u);
inline constexpr HRESULT MAPI_E_INVALID_OBJECT = static_cast<HRESULT>(0x80040108u);
inline constexpr HRESULT MAPI_E_OBJECT_CHANGED = static_cast<HRESULT>(0x80040109u);
inline constexpr HRESULT MAPI_E_OBJECT_DELETED = static_cast<HRESULT>(0x8004010Au);
inline constexpr HRESULT MAPI_E_BUSY = static_cast<HRESULT>(0x8004010Bu);
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_DISK = static_cast<HRESULT>(0x8004010Du);
inline constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010Fu);
inline constexpr HRESULT MAPI_E_VERSION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT MAPI_E_LOGON_FAILED = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT MAPI_E_USER_CANCEL = static_cast<HRESULT>(0x80040113u);
inline constexpr HRESULT MAPI_E_NETWORK_ERROR = static_cast<HRESULT>(0x80040115u);
inline constexpr HRESULT MAPI_E_DISK_ERROR = static_cast<HRESULT>(0x80040116u);
inline constexpr HRESULT MAPI_E_TOO_COMPLEX = static_cast<HRESULT>(0x80040117u);
inline constexpr HRESULT MAPI_E_BAD_COLUMN = static_cast<HRESULT>(0x80040118u);
inline constexpr HRESULT MAPI_E_CORRUPT_DATA = static_cast<HRESULT>(0x8004011Bu);
inline constexpr HRESULT MAPI_E_UNCONFIGURED = static_cast<HRESULT>(0x8004011Cu);
inline constexpr HRESULT MAPI_E_FAILONEPROVIDER = static_cast<HRESULT>(0x8004011Du);
inline constexpr HRESULT MAPI_E_INVALID_BOOKMARK = static_cast<HRESULT>(0x80040405u);
inline constexpr HRESULT MAPI_E_CORRUPT_STORE = static_cast<HRESULT>(0x80040600u);
inline constexpr HRESULT MAPI_E_COLLISION = static_cast<HRESULT>(0x80040604u);
inline constexpr HRESULT MAPI_E_NOT_INITIALIZED = static_cast<HRESULT>(0x80040605u);
inline constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = static_cast<HRESULT>(0x80040700u);
// Both MAPI_W_ codes have the top bit clear, so they are non-negative, unlike every MAPI_E_ code
// here.
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = static_cast<HRESULT>(0x00040380u);
inline constexpr HRESULT MAPI_W_POSITION_CHANGED = static_cast<HRESULT>(0x00040481u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);

// Logon, initialisation and logoff.
inline constexpr ULONG MAPI_LOGON_UI = 0x00000001;
inline constexpr ULONG MAPI_NEW_SESSION = 0x00000002;
inline constexpr ULONG MAPI_EXPLICIT_PROFILE = 0x00000010;
inline constexpr ULONG MAPI_EXTENDED = 0x00000020;
inline constexpr ULONG MAPI_USE_DEFAULT = 0x00000040;
inline constexpr ULONG MAPI_NO_MAIL = 0x00008000;
inline constexpr ULONG MAPI_PASSWORD_UI = 0x00020000;
// MAPI_MULTITHREAD_NOTIFICATIONS and MAPI_LOGOFF_UI reuse the values 0x1 and 0x2 of MAPI_LOGON_UI
// and MAPI_NEW_SESSION, so a flag's meaning depends on the call it is passed to.
inline constexpr ULONG MAPI_MULTITHREAD_NOTIFICATIONS = 0x00000001;
inline constexpr ULONG MAPI_LOGOFF_UI = 0x00000002;

// Opening, creating and saving.
inline constexpr ULONG MAPI_MODIFY = 0x00000001;
inline constexpr ULONG MAPI_CREATE = 0x00000002;
inline constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;
inline constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
inline constexpr ULONG MAPI_ASSOCIATED = 0x00000040;
// MAPI_UNICODE is the top bit, so it combines with any flag here: MAPI_MODIFY | MAPI_UNICODE is
// 0x80000001.
inline constexpr ULONG MAPI_UNICODE = 0x80000000;
// KEEP_OPEN_READONLY, OPEN_IF_EXISTS, MDB_NO_DIALOG and AB_NO_DIALOG all share the value 1 with
// MAPI_MODIFY; only the call that takes them tells them apart.
inline constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
inline constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
inline constexpr ULONG FORCE_SAVE = 0x00000004;
inline constexpr ULONG OPEN_IF_EXISTS = 0x00000001;
// FOLDER_ROOT and FOLDER_GENERIC are values for one argument, not bits to OR together.
inline constexpr ULONG FOLDER_ROOT = 0;
inline constexpr ULONG FOLDER_GENERIC = 1;
inline constexpr ULONG DEL_ASSOCIATED = 0x00000008;
inline constexpr ULONG MDB_NO_DIALOG = 0x00000001;
// The MDB_ flags are distinct bits and combine, so MDB_WRITE | MDB_NO_DIALOG is 0x5.
inline constexpr ULONG MDB_WRITE = 0x00000004;
inline constexpr ULONG MDB_TEMPORARY = 0x00000020;
inline constexpr ULONG MDB_NO_MAIL = 0x00000080;
inline constexpr ULONG MDB_ONLINE = 0x00000100;
inline constexpr ULONG AB_NO_DIALOG = 0x00000001;

// Object types.
inline constexpr ULONG MAPI_STORE = 1;
// Object types run from 1 to 11 with no gaps.
inline constexpr ULONG MAPI_ADDRBOOK = 2;
inline constexpr ULONG MAPI_FOLDER = 3;
inline constexpr ULONG MAPI_ABCONT = 4;
inline constexpr ULONG MAPI_MESSAGE = 5;
inline constexpr ULONG MAPI_MAILUSER = 6;
inline constexpr ULONG MAPI_ATTACH = 7;
inline constexpr ULONG MAPI_DISTLIST = 8;
inline constexpr ULONG MAPI_PROFSECT = 9;
inline constexpr ULONG MAPI_STATUS = 10;
inline constexpr ULONG MAPI_SESSION = 11;
// DT_ display types are a separate numbering that starts at 0 and skips 2 to 4, so their values do
// not line up with the MAPI_ object types.
inline constexpr ULONG DT_MAILUSER = 0;
inline constexpr ULONG DT_DISTLIST = 1;
inline constexpr ULONG DT_PRIVATE_DISTLIST = 5;

// Recipient types and attachment methods.
inline constexpr ULONG MAPI_ORIG = 0;
inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;
inline constexpr ULONG NO_ATTACHMENT = 0;
inline constexpr ULONG ATTACH_BY_VALUE = 1;
// Attachment methods are not contiguous: 0, 1 and then 5.
inline constexpr ULONG ATTACH_EMBEDDED_MSG = 5;

// Status table resource types and flags.
inline constexpr ULONG MAPI_STORE_PROVIDER = 33;
// The resource types 33, 35, 36 and 39 leave gaps, so they do not form a range.
inline constexpr ULONG MAPI_AB_PROVIDER = 35;
inline constexpr ULONG MAPI_TRANSPORT_PROVIDER = 36;
inline constexpr ULONG MAPI_SUBSYSTEM = 39;
// STATUS_DEFAULT_STORE is a single bit (0x2) within a flags value, unlike the resource types
// above, which are whole numbers.
inline constexpr ULONG STATUS_DEFAULT_STORE = 0x00000002;
inline constexpr ULONG CONNECT_USE_SEPARATE_CONNECTION = 0x00000004;

// Tables.
inline constexpr ULONG TBL_ASYNC = 0x00000001;
inline constexpr ULONG TBL_BATCH = 0x00000002;
// TBL_NOADVANCE and DIR_BACKWARD share the value 1 with TBL_ASYNC and CONVENIENT_DEPTH; each
// belongs to a different call.
inline constexpr ULONG TBL_NOADVANCE = 0x00000001;
inline constexpr ULONG CONVENIENT_DEPTH = 0x00000001;
inline constexpr ULONG DIR_BACKWARD = 0x00000001;
// Ascending is 0, so a sort order is ascending whenever the TABLE_SORT_DESCEND bit is absent.
inline constexpr ULONG TABLE_SORT_ASCEND = 0x00000000;
inline constexpr ULONG TABLE_SORT_DESCEND = 0x00000001;
using BOOKMARK = ULONG;
// BOOKMARK is a plain ULONG alias, so these three values pass wherever a ULONG is taken.
inline constexpr BOOKMARK BOOKMARK_BEGINNING = 0;
inline constexpr BOOKMARK BOOKMARK_CURRENT = 1;
inline constexpr BOOKMARK BOOKMARK_END = 2;

// Restrictions.
inline constexpr ULONG RES_AND = 0x00;
inline constexpr ULONG RES_OR = 0x01;
inline constexpr ULONG RES_NOT = 0x02;
inline constexpr ULONG RES_CONTENT = 0x03;
inline constexpr ULONG RES_PROPERTY = 0x04;
// RES_EXIST is 0x08, not the next number after RES_PROPERTY.
inline constexpr ULONG RES_EXIST = 0x08;
// The relational operators run from 0 to 5 as whole values, not bits.
inline constexpr ULONG RELOP_LT = 0;
inline constexpr ULONG RELOP_LE = 1;
inline constexpr ULONG RELOP_GT = 2;
inline constexpr ULONG RELOP_GE = 3;
inline constexpr ULONG RELOP_EQ = 4;
inline constexpr ULONG RELOP_NE = 5;
// FL_FULLSTRING is 0, so a full-string match is the absence of both FL_SUBSTRING and FL_PREFIX.
// FL_IGNORECASE sits in the high half and ORs with either, so FL_PREFIX | FL_IGNORECASE is
// 0x10002.
inline constexpr ULONG FL_FULLSTRING = 0x00000;
inline constexpr ULONG FL_SUBSTRING = 0x00001;
inline constexpr ULONG FL_PREFIX = 0x00002;
inline constexpr ULONG FL_IGNORECASE = 0x10000;

// Named properties.
inline constexpr ULONG MNID_ID = 0;
// MNID_ID is 0 and MNID_STRING is 1: two kinds to choose between, not bits.
inline constexpr ULONG MNID_STRING = 1;

// Address dialog.
inline constexpr ULONG DIALOG_MODAL = 0x00000001;
// AB_RESOLVE is 0x20, so it combines with DIALOG_MODAL to give 0x21.
inline constexpr ULONG AB_RESOLVE = 0x00000020;

// Well-known GUIDs.
inline constexpr win::IID IID_IMAPISession = {0x00020300, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Every IID and PS_/PSETID_ GUID here except PSETID_Meeting has Data2 and Data3 of zero and the
// same last eight bytes, so they differ only in Data1.
inline constexpr win::IID IID_IMAPITable = {0x00020301, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IMAPIProp = {0x00020303, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IProfSect = {0x00020304, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IMsgStore = {0x00020306, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IMessage = {0x00020307, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IAttachment = {0x00020308, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IAddrBook = {0x00020309, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IMailUser = {0x0002030A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IMAPIContainer = {0x0002030B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IMAPIFolder = {0x0002030C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IProfAdmin = {0x0002031C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IMsgServiceAdmin = {0x0002031D, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::IID IID_IStream = {0x0000000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::GUID PS_MAPI = {0x00020328, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::GUID PS_PUBLIC_STRINGS = {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::GUID PSETID_Appointment = {0x00062002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr win::GUID PSETID_Common = {0x00062008, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// PSETID_Meeting is the one GUID here with nonzero Data2 and Data3 and a different last eight
// bytes.
inline constexpr win::GUID PSETID_Meeting = {
    0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};

}  // namespace mapi
