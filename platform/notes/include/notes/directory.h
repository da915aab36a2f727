// Address books and name lookups.
//
// The client's address books are the notes.ini variable "names" (entries
// separated by "," or ";"; "names.nsf" when missing); a server's is its
// "names.nsf". A lookup looks a name up in a view of the books ("($Users)")
// and gives, per name, the matching documents of the first book that has
// any. A document matches when the name equals, ignoring ASCII case, one of
// its FullName values, the abbreviated form or the common name of one, a
// ShortName, an InternetAddress or a ListName.
#pragma once

#include "notes/global.h"

namespace notes {

// The servers the client knows (those of the data folder, in name order) as
// one memory object: WORD count, count WORD lengths, then the LMBCS names
// back to back without terminators. The port is not used.
STATUS NSGetServerList(const char* port, DHANDLE* retList);

// A memory object with `count` NUL-terminated paths back to back (server
// books are named by their path on that server).
STATUS NAMEGetAddressBooks(const char* server, WORD options, WORD* retCount, WORD* retLength,
                           DHANDLE* retBuffer);

// names, nameSpaces and items are NUL-terminated texts back to back. The
// buffer (a memory object) is read with the NAMELocate calls below.
STATUS NAMELookup(const char* server, DWORD flags, WORD numNameSpaces, const char* nameSpaces, WORD numNames,
                  const char* names, WORD numItems, const char* items, DHANDLE* retBuffer);
// The next name's block (the first when previous is null) and its matches.
void* NAMELocateNextName(void* lookup, void* previousName, WORD* retNumMatches);
// The next match of a name (the first when previous is null); null at the end.
void* NAMELocateNextMatch(void* lookup, void* name, void* previousMatch);
// Item `item` (from 0, in the order asked) of a match: its data after the
// type word, its type and size; null when the document lacks it.
void* NAMELocateItem(void* match, WORD item, WORD* retDataType, WORD* retSize);
// Entry `member` of a text or text-list item as text.
STATUS NAMEGetTextItem(void* match, WORD item, WORD member, char* buffer, WORD bufferLength);

}  // namespace notes
