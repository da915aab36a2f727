// The structures that cross the MAPI interfaces: property values, tag
// arrays, rows, restrictions, sort orders, address lists, named-property
// names and error records. Memory handed out in them comes from
// MAPIAllocateBuffer and is freed with MAPIFreeBuffer (rows with FreeProws,
// address lists with FreePadrlist).
#pragma once

#include <cstdint>

#include "mapi/codes.h"

namespace mapi {

using win::FILETIME;
using win::GUID;
using win::IID;

// A counted run of cb bytes at lpb; the bytes carry no terminator, so cb alone gives the length.
struct SBinary {
  ULONG cb = 0;
  BYTE* lpb = nullptr;
};

// cValues narrow-text pointers at lppszA.
struct SStringArray {
  ULONG cValues = 0;
  char** lppszA = nullptr;
};

// cValues wide (UTF-16) text pointers at lppszW.
struct SWStringArray {
  ULONG cValues = 0;
  char16_t** lppszW = nullptr;
};

// cValues SBinary records at lpbin, each with its own count and bytes.
struct SBinaryArray {
  ULONG cValues = 0;
  SBinary* lpbin = nullptr;
};

// Which member holds the value is chosen by the property type in the tag of the SPropValue around
// it; reading another member gives meaningless bits.
union PropValueData {
  LONG l;
  unsigned short b;  // PT_BOOLEAN: 0 or 1
  FILETIME ft;
  char* lpszA;
  char16_t* lpszW;
  SBinary bin;
  SStringArray MVszA;
  SWStringArray MVszW;
  SBinaryArray MVbin;
  HRESULT err;  // PT_ERROR
  LONG x;       // PT_NULL, PT_OBJECT
  // 64-bit integers, such as PT_I8 and currency values.
  std::int64_t li;
};

// The tag's type half selects the live member of Value. A default-built value carries PR_NULL and
// a zeroed Value.
struct SPropValue {
  ULONG ulPropTag = PR_NULL;
  ULONG dwAlignPad = 0;
  PropValueData Value{};
};

// A counted array of tags; build fixed ones with SizedPropTagArray.
struct SPropTagArray {
  ULONG cValues = 0;
  // Declared with one element but used as a variable-length tail: an allocation for n tags must
  // size the array for cValues entries, not sizeof(SPropTagArray).
  ULONG aulPropTag[1] = {};
};

// Same leading layout as SPropTagArray with room for N tags, so get() can hand it to calls that
// take the plain array; for example SizedPropTagArray<2> holds cValues 2 and two tags.
template <ULONG N>
struct SizedPropTagArray {
  ULONG cValues = N;
  ULONG aulPropTag[N] = {};
  [[nodiscard]] SPropTagArray* get() { return reinterpret_cast<SPropTagArray*>(this); }
  [[nodiscard]] const SPropTagArray* get() const { return reinterpret_cast<const SPropTagArray*>(this); }
};

struct SPropProblem {
  // Index into the value or tag array that was passed in, naming which entry failed with scode.
  ULONG ulIndex = 0;
  ULONG ulPropTag = 0;
  HRESULT scode = 0;
};

struct SPropProblemArray {
  ULONG cProblem = 0;
  SPropProblem aProblem[1] = {};
};

// One table row or address entry: cValues values at lpProps. The pad keeps the layout that
// ADRENTRY shares.
struct SRow {
  ULONG ulAdrEntryPad = 0;
  ULONG cValues = 0;
  SPropValue* lpProps = nullptr;
};

struct SRowSet {
  ULONG cRows = 0;
  // Variable-length tail like aulPropTag: sizeof(SRowSet) already counts one SRow.
  SRow aRow[1] = {};
};

// Address lists have the layout of row sets.
using ADRENTRY = SRow;
using ADRLIST = SRowSet;

struct SSortOrder {
  ULONG ulPropTag = 0;
  // Rows are ordered ascending unless a sort says otherwise.
  ULONG ulOrder = TABLE_SORT_ASCEND;
};

struct SSortOrderSet {
  // cSorts entries follow in aSort; the category counts stay 0 when no grouping is asked for.
  ULONG cSorts = 0;
  ULONG cCategories = 0;
  ULONG cExpanded = 0;
  SSortOrder aSort[1] = {};
};

template <ULONG N>
struct SizedSortOrderSet {
  ULONG cSorts = N;
  ULONG cCategories = 0;
  ULONG cExpanded = 0;
  SSortOrder aSort[N] = {};
  // Unlike SizedPropTagArray, only a non-const view is offered.
  [[nodiscard]] SSortOrderSet* get() { return reinterpret_cast<SSortOrderSet*>(this); }
};

// Declared ahead because the AND and NOT forms point back at restrictions.
struct SRestriction;

// cRes restrictions laid out as an array at lpRes; OR uses the same shape.
struct SAndRestriction {
  ULONG cRes = 0;
  SRestriction* lpRes = nullptr;
};
using SOrRestriction = SAndRestriction;

struct SNotRestriction {
  ULONG ulReserved = 0;
  SRestriction* lpRes = nullptr;
};

struct SContentRestriction {
  // Defaults to matching the whole string.
  ULONG ulFuzzyLevel = FL_FULLSTRING;
  ULONG ulPropTag = 0;
  SPropValue* lpProp = nullptr;
};

struct SPropertyRestriction {
  ULONG relop = RELOP_EQ;
  ULONG ulPropTag = 0;
  SPropValue* lpProp = nullptr;
};

struct SExistRestriction {
  ULONG ulReserved1 = 0;
  ULONG ulPropTag = 0;
  ULONG ulReserved2 = 0;
};

struct SRestriction {
  // rt picks which member of res is read. A default SRestriction is RES_AND with a zeroed resAnd,
  // an AND of no restrictions.
  ULONG rt = RES_AND;
  union {
    SAndRestriction resAnd;
    SOrRestriction resOr;
    SNotRestriction resNot;
    SContentRestriction resContent;
    SPropertyRestriction resProperty;
    SExistRestriction resExist;
  } res{};
};

struct MAPINAMEID {
  const GUID* lpguid = nullptr;
  // With MNID_ID the name is the number in lID; otherwise lpwstrName holds the wide name.
  ULONG ulKind = MNID_ID;
  union {
    LONG lID;
    char16_t* lpwstrName;
  } Kind{};
};

struct MAPIERROR {
  ULONG ulVersion = 0;
  char* lpszError = nullptr;
  char* lpszComponent = nullptr;
  ULONG ulLowLevelError = 0;
  ULONG ulContext = 0;
};

// cValues entry ids, such as the messages handed to IMAPIFolder::DeleteMessages.
struct ENTRYLIST {
  ULONG cValues = 0;
  SBinary* lpbin = nullptr;
};

// Sixteen bytes compared as a whole; the two constants below are such values.
struct MAPIUID {
  BYTE ab[16] = {};
};

// The global section of every profile.
inline constexpr MAPIUID pbGlobalProfileSectionGuid = {
    {0x13, 0xDB, 0xB0, 0xC8, 0xAA, 0x05, 0x10, 0x1A, 0x9B, 0xB0, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};
// The provider identifier of the Exchange transport in the status table.
inline constexpr MAPIUID pbExchangeProviderXportGuid = {
    {0xA9, 0x06, 0x40, 0xE0, 0xD6, 0x93, 0x11, 0xCD, 0xAF, 0x95, 0x00, 0xAA, 0x00, 0x4A, 0x35, 0xC3}};

// What the address dialog is asked for (only what the system passes).
struct ADRPARM {
  ULONG cbABContEntryID = 0;
  void* lpABContEntryID = nullptr;
  ULONG ulFlags = 0;
  void* lpReserved = nullptr;
  ULONG ulHelpContext = 0;
  char* lpszHelpFileName = nullptr;
  void* lpfnABSDI = nullptr;
  void* lpfnDismiss = nullptr;
  void* lpvDismissContext = nullptr;
  // IAddrBook::Address passes this text to the dialog as its caption.
  char* lpszCaption = nullptr;
  char* lpszNewEntryTitle = nullptr;
  char* lpszDestWellsTitle = nullptr;
  // When this count is nonzero and lppszDestTitles[0] is set, Address takes the well title from
  // that first title; otherwise it uses lpszDestWellsTitle.
  ULONG cDestFields = 0;
  ULONG nDestFieldFocus = 0;
  char** lppszDestTitles = nullptr;
  ULONG* lpulDestComps = nullptr;
  SRestriction* lpContRestriction = nullptr;
  SRestriction* lpHierRestriction = nullptr;
};

// Streams.
struct STATSTG {
  char16_t* pwcsName = nullptr;
  DWORD type = 0;
  std::uint64_t cbSize = 0;
  FILETIME mtime{};
  FILETIME ctime{};
  FILETIME atime{};
  DWORD grfMode = 0;
  DWORD grfLocksSupported = 0;
  GUID clsid{};
  DWORD grfStateBits = 0;
  DWORD reserved = 0;
};
inline constexpr DWORD STATFLAG_DEFAULT = 0;
// Asks Stat to leave pwcsName null instead of allocating a name.
inline constexpr DWORD STATFLAG_NONAME = 1;
inline constexpr DWORD STGTY_STREAM = 2;
// Origins for IStream::Seek: from the start, from the current position, or from the end.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
// COM failure codes written as unsigned and cast, so their sign bit marks them as failures.
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

}  // namespace mapi
