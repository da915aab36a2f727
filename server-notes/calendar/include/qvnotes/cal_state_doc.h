// The calendar state document: the per-entry synchronisation record of one
// calendar document, a note of the user sync database (form "fCalItem")
// with the same UNID as the mail note it describes. Later runs read what
// earlier runs wrote, so item names, types and encodings are a stored
// format: ReferenceID is an unsigned number, ReferenceIDLst entries and the
// other lists are signed 32-bit numbers.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "notes/global.h"
#include "qvnotes/notes_document.h"

namespace qvnotes {

class CalendarDocument;

class CalStateDoc : public NotesDocument {
 public:
  explicit CalStateDoc(notes::DBHANDLE stateDb) : NotesDocument(stateDb) {}
  ~CalStateDoc() override = default;

  using NotesDocument::Open;
  notes::STATUS Open(notes::NOTEID noteId) override;
  notes::STATUS Open(const notes::UNID& unid);
  // Finds the state note of `document` by its UNID, or makes one with its
  // originator id; sets the first reference id and the parent link. The
  // note is written by the calendar document's Save.
  notes::STATUS Create(CalendarDocument& document);
  using NotesDocument::Create;
  // Whether the last Create changed a stored state document in memory (a
  // missing first reference id, another parent link): then it differs from
  // what is stored even where its lists do not.
  [[nodiscard]] bool amendedOnOpen() const { return _amended; }

  // Per-instance lists: reading past the end fails, writing an index pads
  // the list with zeros up to it.
  bool GetQVHSequence(std::uint32_t* out, std::uint16_t index);
  bool GetQVHSequence(std::list<std::uint32_t>* out);
  bool SetQVHSequence(std::uint32_t value, std::uint16_t index);
  bool SetQVHSequence(const std::list<std::uint32_t>& values);
  bool GetDeviceSequence(std::uint32_t* out, std::uint16_t index);
  bool GetDeviceSequence(std::list<std::uint32_t>* out);
  bool SetDeviceSequence(const std::list<std::uint32_t>& values);
  bool GetNotesSequence(std::int32_t* out);
  bool SetNotesSequence(std::int32_t value);
  bool GetNotesSequenceTime(notes::TIMEDATE* out);
  bool SetNotesSequenceTime(const notes::TIMEDATE& value);
  // Index 0 reads ReferenceID, others ReferenceIDLst.
  bool GetReferenceID(std::uint32_t* out, std::uint16_t index);
  bool GetReferenceID(std::list<std::uint32_t>* out);
  bool SetReferenceID(std::uint32_t id, std::uint16_t index);
  // Not empty: ReferenceID becomes the first entry.
  bool SetReferenceID(const std::list<std::uint32_t>& ids);
  bool GetParentReferenceID(std::uint32_t* out);
  bool SetParentReferenceID(std::int32_t id);
  bool GetMostRecentUpdateNotice(std::list<notes::UNID>* out);
  bool SetMostRecentUpdateNotice(const std::list<notes::UNID>& notices);
  bool GetRecurFirstDayOfWeek(std::uint32_t* out);
  bool SetForm(const std::string& form);
  bool SetRef(const notes::UNID& parent);
  bool GetCzechSum(std::list<std::uint32_t>* out);
  bool SetCzechSum(const std::list<std::uint32_t>& sums);

  // Takes a new originator id (the calendar document's new UNID) with note
  // id 0, so that the next save stores a new note.
  void adoptOriginatorId(const notes::ORIGINATORID& oid);

  // Records the mail note's originator-id sequence (plus one, with a zero
  // time, when bumping); true when it differs from what was recorded.
  bool UpdateNotesSequence(CalendarDocument& document, bool bump);
  // Marks the entry as handed to the handheld in its present state: the
  // sequence, and one change checksum per instance.
  void SetAsProcessed(CalendarDocument& document, bool bump);

 private:
  bool _amended = false;
  bool getListEntry(const char* item, std::uint32_t* out, std::uint16_t index, const char* label);
  bool getList(const char* item, std::list<std::uint32_t>* out, const char* label);
  bool setList(const char* item, const std::list<std::uint32_t>& values, const char* label);
};

}  // namespace qvnotes
