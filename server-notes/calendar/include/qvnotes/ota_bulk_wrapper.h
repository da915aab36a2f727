// OTACBulkWrapper: the walk over the calendar documents of the user's mail
// file behind a bulk load. It selects the documents of the calendar window
// with a formula, then hands out one entry after another as a device view:
// every document once, a repeating entry as its repeat parent followed by the
// exceptions of the series (also when the walk meets an instance first),
// skipping what is outside the window.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "notes/global.h"
#include "qvnotes/notes_db.h"

namespace qvnotes {

class OTACalDoc;
class SeriesWalk;

// The selection formula of a window (seconds since 1970; 0 or less: no
// bound). The start's bound is its UTC date.
[[nodiscard]] std::string calendarSelectionFormula(std::int32_t windowStart, std::int32_t windowEnd);

class OTACBulkWrapper {
 public:
  // The documents a search selected, with what identifies the search and the
  // state of the mail file it ran on: a later walk over the unchanged file
  // takes them rather than searching again.
  struct Selection {
    std::string formula;
    std::string path;
    notes::DBID database{};
    notes::TIMEDATE modified{};
    std::list<notes::NOTEID> notes;
    bool valid = false;
  };

  OTACBulkWrapper();
  ~OTACBulkWrapper();
  OTACBulkWrapper(const OTACBulkWrapper&) = delete;
  OTACBulkWrapper& operator=(const OTACBulkWrapper&) = delete;

  // Prepares a new walk over the two databases (borrowed, never closed
  // here). Returns the search's status: a search that fails leaves an empty
  // walk and says so, rather than passing for an empty calendar.
  // With `remembered`, a selection it holds for the same search of the same
  // mail file unchanged since is taken as it is, and a new search's result
  // is kept there.
  notes::STATUS Init(notes::DBHANDLE mailDb, notes::DBHANDLE stateDb, std::int32_t windowStart,
                     std::int32_t windowEnd, Selection* remembered = nullptr);
  // Forgets the walk and lets go of both databases.
  void Clear();
  // The next entry's view, owned by the walk and valid until the next call;
  // null at the end of the walk, and once it failed.
  OTACalDoc* GetNextCalDoc();
  // Entries delivered so far plus note ids not yet taken.
  [[nodiscard]] int count() const { return _count; }
  // The walk stopped because the repair of an entry's series could not be
  // saved: the entries it did not hand out are not an end of the calendar.
  [[nodiscard]] bool failed() const { return _failed; }

 private:
  // 1: the series of this parent is sent (the current view is its parent).
  int InitRecurEvent(OTACalDoc& parent);
  // 1: the current view is the series' next exception in the window.
  int GetNextRecurEvent();
  // True when the id was handled as an entry to send.
  bool takeNote(notes::NOTEID id);
  bool takeInstance(notes::NOTEID id, const notes::UNID& parentUnid);
  [[nodiscard]] bool inWindow(OTACalDoc& view);

  std::list<notes::NOTEID> _notes;
  std::list<notes::NOTEID>::const_iterator _cursor;
  std::unique_ptr<OTACalDoc> _current;
  NotesDB _mail;
  notes::DBHANDLE _stateDb = 0;
  std::int32_t _windowStart = 0;
  std::int32_t _windowEnd = 0;
  std::unique_ptr<SeriesWalk> _series;
  std::set<notes::NOTEID> _seen;
  int _count = 0;
  bool _failed = false;
};

}  // namespace qvnotes
