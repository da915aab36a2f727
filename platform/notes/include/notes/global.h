// Basic types of the Notes client API stand-in: handles, statuses, TIMEDATE,
// UNID and originator ids, item block ids. Sizes follow the 32-bit client
// API the system was written against (handles and note ids are 32 bits).
#pragma once

#include <cstddef>
#include <cstdint>

namespace notes {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = int;
using STATUS = std::uint16_t;
using NUMBER = double;
using DHANDLE = std::uint32_t;     // any memory object, ID table or collection
using DBHANDLE = std::uint32_t;    // an open database
using NOTEHANDLE = std::uint32_t;  // an open note in memory
using HCOLLECTION = std::uint16_t;
using NOTEID = std::uint32_t;
using FONTID = std::uint32_t;
using HEMREGISTRATION = std::uint32_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DHANDLE NULLHANDLE = 0;
inline constexpr STATUS NOERROR = 0;

// The error code proper of a status, without the remote and display flags.
constexpr STATUS ERR(STATUS status) { return static_cast<STATUS>(status & 0x3FFF); }
inline constexpr STATUS STS_REMOTE = 0x4000;  // the error happened on a server

// Buffer sizes the API's callers allocate.
inline constexpr WORD MAXPATH = 256;
inline constexpr WORD MAXUSERNAME = 256;
inline constexpr WORD MAXENVVALUE = 256;
inline constexpr WORD NSF_INFO_SIZE = 128;
inline constexpr WORD MAXSPRINTF = 256;

// A date and time: Innards[0] hundredths of a second since midnight GMT,
// Innards[1] the Julian day (bits 0-21) with the zone in the top byte
// (bits 24-27 hours, 28-29 quarter hours, 30 east of GMT, 31 observes DST).
struct TIMEDATE {
  DWORD Innards[2] = {0, 0};
};
struct TIMEDATE_PAIR {
  TIMEDATE Lower;
  TIMEDATE Upper;
};
using DBID = TIMEDATE;

// The universal id of a note, the same in every replica.
struct UNIVERSALNOTEID {
  TIMEDATE File;
  TIMEDATE Note;
};
using UNID = UNIVERSALNOTEID;

// UNID plus the note's version: sequence number and time of the last update.
struct ORIGINATORID {
  TIMEDATE File;
  TIMEDATE Note;
  DWORD Sequence = 0;
  TIMEDATE SequenceTime;
};
using OID = ORIGINATORID;
static_assert(sizeof(UNID) == 16);
static_assert(sizeof(ORIGINATORID) == 28);

struct DBREPLICAINFO {
  TIMEDATE ID;
  WORD Flags = 0;
  WORD CutoffInterval = 0;
  TIMEDATE Cutoff;
};

// A block inside a memory object: OSLockObject(pool) + block is its address.
struct BLOCKID {
  DHANDLE pool = NULLHANDLE;
  WORD block = 0;
};
inline constexpr BLOCKID NULLBLOCKID{};
constexpr bool ISNULLBLOCKID(BLOCKID b) { return b.pool == NULLHANDLE; }

// Note classes.
inline constexpr WORD NOTE_CLASS_DOCUMENT = 0x0001;
inline constexpr WORD NOTE_CLASS_DATA = NOTE_CLASS_DOCUMENT;
inline constexpr WORD NOTE_CLASS_INFO = 0x0002;
inline constexpr WORD NOTE_CLASS_FORM = 0x0004;
inline constexpr WORD NOTE_CLASS_VIEW = 0x0008;
inline constexpr WORD NOTE_CLASS_ICON = 0x0010;
inline constexpr WORD NOTE_CLASS_DESIGN = 0x0020;
inline constexpr WORD NOTE_CLASS_ACL = 0x0040;
inline constexpr WORD NOTE_CLASS_HELP_INDEX = 0x0080;
inline constexpr WORD NOTE_CLASS_HELP = 0x0100;
inline constexpr WORD NOTE_CLASS_FILTER = 0x0200;
inline constexpr WORD NOTE_CLASS_FIELD = 0x0400;
inline constexpr WORD NOTE_CLASS_REPLFORMULA = 0x0800;
inline constexpr WORD NOTE_CLASS_PRIVATE = 0x1000;
inline constexpr WORD NOTE_CLASS_DEFAULT = 0x8000;
inline constexpr WORD NOTE_CLASS_ALL = 0x7FFF;
inline constexpr WORD NOTE_CLASS_ALLNONDATA = 0x7FFE;

// Flag of a note id in a modified-note table: the note was deleted.
inline constexpr NOTEID RRV_DELETED = 0x80000000u;
inline constexpr NOTEID NOTEID_RESERVED = 0;

}  // namespace notes
