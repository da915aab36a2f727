// Series reconciliation: opening the parent and gathering its instance and
// notice documents, then the steps of one reconciliation.
#include "qvnotes/cal_rpt.h"

#include <cstring>
#include <utility>

#include "qvnotes/lmbcs_text.h"
#include "qvnotes/notes_db.h"
#include "qvnotes/reference_ids.h"
#include "qvnotes/time_date.h"

namespace qvnotes {

CalRpt::CalRpt(notes::DBHANDLE mailDb, notes::DBHANDLE syncDb) : _mailDb(mailDb), _syncDb(syncDb) {}

CalRpt::~CalRpt() {
  clearDocuments();
  delete _parent;
}

// Deletes the instance and notice documents and the reschedule notice, which are owned here;
// _majority is reset without a delete.
void CalRpt::clearDocuments() {
  for (CalendarDocument* doc : _instances) delete doc;
  for (CalendarDocument* doc : _notices) delete doc;
  _instances.clear();
  _notices.clear();
  delete _reschedule;
  _reschedule = nullptr;
  _majority = nullptr;
  _createdInstances = false;
}

void CalRpt::ReportProblem(NotesDocument& /*document*/, int /*messageNumber*/, int /*severity*/) {}

// A null out returns 0 and is left untouched; otherwise out is emptied first, so any failed step
// leaves it empty. The sync-state repair runs only when asked, and its result does not stop the
// run; 1 only when every step succeeds.
int CalRpt::Reconcile(NotesDocument& note, RepeatInstanceList* out, bool repair) {
  if (out == nullptr) return 0;
  out->clear();
  _repair = repair;
  if (OpenRepeatParent(note) == 0) {
    ReportProblem(note, kParentNotOpened, 3);
    return 0;
  }
  if (repair) (void)RepairSyncState();
  RepeatInstanceList instances;
  if (ChooseSeriesInstances(&instances) == 0) {
    ReportProblem(*_parent, kNoInstanceList, 3);
    return 0;
  }
  if (MergeWithPattern(out, instances) == 0) {
    ReportProblem(*_parent, kMergeFailed, 3);
    return 0;
  }
  WriteSeriesItems(*out);
  return 1;
}

int CalRpt::OpenRepeatParent(NotesDocument& note) {
  clearDocuments();
  delete _parent;
  _parent = new CalendarDocument(_mailDb, _syncDb);
  notes::UNID unid{};
  // The parent is the note's first $REF entry, else the note's own UNID; 0 only when neither can
  // be read.
  if (note.GetRefListByIndex("$REF", 0, &unid) != notes::NOERROR && !note.GetUNID(&unid)) return 0;
  // Opened with its response table: the instances are read from it rather
  // than from the note opened once more.
  if (_parent->OpenWithStateAndResponses(unid) != notes::NOERROR) return 0;
  return CollectInstances();
}

// A new document the caller owns, or null when the note does not open.
CalendarDocument* CalRpt::openChild(notes::NOTEID noteId) {
  auto* child = new CalendarDocument(_mailDb, _syncDb);
  if (child->Open(noteId, 0) != notes::NOERROR) {
    delete child;
    return nullptr;
  }
  return child;
}

// Documents whose $REF text equals unidText go to AddNoticeDocument; false only when the search
// itself fails.
bool CalRpt::searchNotices(const std::string& unidText) {
  NotesDB mail;
  mail.Attach(_mailDb);
  const LmbcsText formula("@Text($REF) = \"" + unidText + "\"");
  std::list<notes::NOTEID> found;
  if (mail.SearchByFormula(formula, &found, notes::NOTE_CLASS_DOCUMENT) != notes::NOERROR) return false;
  for (notes::NOTEID id : found) {
    if (CalendarDocument* doc = openChild(id)) AddNoticeDocument(doc);
  }
  return true;
}

int CalRpt::CollectInstances() {
  if (_parent == nullptr) return 0;
  std::list<notes::NOTEID> children;
  // Ids come from the response table read with the parent, else from a fresh read, else there are
  // none.
  if (!_parent->GetOpenedChildNoteIDList(&children) && !_parent->GetChildNoteIDList(&children))
    children.clear();

  // Older format: instances are child documents with CalendarDateTime, and notices are responses
  // to those instances; once children exist this returns 1, even if none opened.
  if (_parent->IsCalDoc46()) {
    if (!children.empty()) {
      for (notes::NOTEID id : children) {
        CalendarDocument* child = openChild(id);
        if (child == nullptr) continue;
        if (child->ItemIsPresent("CalendarDateTime") != 0) {
          AddInstanceDocument(child);
        } else {
          delete child;
        }
      }
      // The notices of the older format answer the instances.
      const std::vector<CalendarDocument*> instances = _instances;
      for (CalendarDocument* instance : instances) {
        std::list<notes::NOTEID> responses;
        if (!instance->GetChildNoteIDList(&responses)) continue;
        for (notes::NOTEID id : responses) {
          if (CalendarDocument* notice = openChild(id)) AddNoticeDocument(notice);
        }
      }
      return 1;
    }
    // Without children only an invitation stands for its series: its instances are built from it,
    // and its notices are searched for each RepeatIds entry, skipping failed searches.
    if (!_parent->IsInviteNotice()) return 0;
    if (CreateInstancesFromParent() == 0) return 0;
    std::list<std::string> ids;
    if (_parent->GetTextListProperty("RepeatIds", &ids, true) != notes::NOERROR || ids.empty()) return 0;
    for (const std::string& id : ids) {
      // The ids come from other people's mail: only a UNID text goes into
      // the formula.
      notes::UNID unid{};
      // Printing the parsed UNID again gives the formula upper-case text, whatever the case of the
      // stored id.
      if (!parseUnidText(id, &unid)) continue;
      (void)searchNotices(unidToText(unid));
    }
    return 1;
  }

  // A rescheduling invitation is held apart, a later one replacing an earlier; dated children are
  // instances; the rest go to AddNoticeDocument, which deletes what it does not keep.
  for (notes::NOTEID id : children) {
    CalendarDocument* child = openChild(id);
    if (child == nullptr) continue;
    if (child->IsInviteNotice() && child->ItemIsPresent("RescheduleWhich") != 0) {
      delete _reschedule;
      _reschedule = child;
    } else if (child->ItemIsPresent("CalendarDateTime") != 0) {
      AddInstanceDocument(child);
    } else {
      AddNoticeDocument(child);
    }
  }
  if (_instances.empty()) {
    if (!_parent->IsInviteNotice()) return 0;
    if (CreateInstancesFromParent() == 0) return 0;
  }
  return 1;
}

namespace {

bool firstAndLast(CalendarDocument& doc, TimeDate* first, TimeDate* last) {
  std::list<notes::TIMEDATE> dates;
  if (!doc.GetCalendarDateTime(&dates) || dates.empty()) return false;
  *first = TimeDate(dates.front());
  *last = TimeDate(dates.back());
  return true;
}

}  // namespace

// Takes ownership, and undated documents are deleted. Order is by first date, then last date; ties
// go after entries already there, since only a strictly later entry stops the scan, and listed
// entries without dates are passed over.
void CalRpt::AddInstanceDocument(CalendarDocument* document) {
  TimeDate first;
  TimeDate last;
  if (!firstAndLast(*document, &first, &last)) {
    delete document;
    return;
  }
  auto it = _instances.begin();
  for (; it != _instances.end(); ++it) {
    TimeDate otherFirst;
    TimeDate otherLast;
    if (!firstAndLast(**it, &otherFirst, &otherLast)) continue;
    if (otherFirst > first || (otherFirst == first && otherLast > last)) break;
  }
  _instances.insert(it, document);
}

// Keeps only update and cancel notices with a DeliveredDate, ascending by delivery with ties after
// earlier ones; deletes anything else.
void CalRpt::AddNoticeDocument(CalendarDocument* document) {
  notes::TIMEDATE delivered{};
  const bool kept = (document->IsUpdateNotice() || document->IsCancelNotice()) &&
                    document->GetTimeProperty("DeliveredDate", &delivered);
  if (!kept) {
    delete document;
    return;
  }
  auto it = _notices.begin();
  for (; it != _notices.end(); ++it) {
    notes::TIMEDATE other{};
    if ((*it)->GetTimeProperty("DeliveredDate", &other) && TimeDate(other) > TimeDate(delivered)) break;
  }
  _notices.insert(it, document);
}

// Equality is by Julian day and time word, with zone bits ignored; -1 when absent.
int CalRpt::IndexOfTimeDate(const std::list<notes::TIMEDATE>& list, const notes::TIMEDATE& value) {
  int index = 0;
  for (const notes::TIMEDATE& entry : list) {
    if (TimeDate(entry) == TimeDate(value)) return index;
    ++index;
  }
  return -1;
}

int CalRpt::IndexOfUnid(const std::list<notes::UNID>& list, const notes::UNID& value) {
  int index = 0;
  for (const notes::UNID& entry : list) {
    if (std::memcmp(&entry, &value, sizeof value) == 0) return index;
    ++index;
  }
  return -1;
}

// True when the first $Orig entry is the note's own UNID; false when either cannot be read.
bool CalRpt::IsOwnOrig(NotesDocument& note) {
  notes::UNID orig{};
  notes::UNID own{};
  if (note.GetRefListByIndex("$Orig", 0, &orig) != notes::NOERROR || !note.GetUNID(&own)) return false;
  return std::memcmp(&orig, &own, sizeof own) == 0;
}

}  // namespace qvnotes
