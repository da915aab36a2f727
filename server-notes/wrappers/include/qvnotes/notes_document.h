// NotesDocument: one Notes note of a database whose handle it borrows. It
// creates, opens, shares, copies, saves and deletes the note and reads and
// writes its items. Every method records its outcome in the status word and,
// on failure, in a readable trace (ErrorStack) made of Notes' error texts
// and the names of the methods that failed, e.g. "Err: <text> (Open)".
//
// Built to be derived from: the calendar documents override the virtual
// operations, add their own after them and use the status word and the
// trace the same way.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "notes/global.h"
#include "qvnotes/status_codes.h"
#include "qvnotes/time_range_list.h"

namespace qvnotes {

class NotesDocument {
 public:
  // The trace of one document, shared by nested method calls.
  class ErrorStack {
   public:
    explicit ErrorStack(notes::STATUS* status) : _status(status) {}
    // Method entry: empties the trace and clears the status word.
    void enter();
    // Method exit with the status word as the method left it.
    void leave(const char* label) {
      // The everyday exit (nothing failed, nothing reported) costs a test.
      if (_reported || *_status != 0) leaveReporting(label);
    }
    // Adds the Notes text of the current status (once) and `message` in
    // double quotes, and sets the status word to 1.
    void AddMessage(const std::string& message);
    [[nodiscard]] const std::string& text() const;

   private:
    // One piece of the trace; a status piece reads as "Err: " and Notes'
    // text for it, looked up only when the trace is read (most traces end
    // cleared unread: an item that is absent is an everyday status).
    // A method's name is kept as the literal it is, "(" and ")" added
    // when the trace is read.
    struct Piece {
      std::string text;
      notes::STATUS status = 0;
      const char* label = nullptr;
    };
    // A new empty piece at the end.
    Piece& push();
    void reportStatus();
    void append(std::string piece);
    void leaveReporting(const char* label);

    std::vector<Piece> _pieces;
    mutable std::string _trace;  // the pieces as read last
    mutable bool _traceStale = false;
    notes::STATUS* _status;
    bool _reported = false;
  };

  // Scope of one method: entry on construction, exit on destruction. The
  // label is a method name that lives as long as the program (a literal):
  // it is only copied into the trace when the method failed.
  class ErrorStackEntry {
   public:
    ErrorStackEntry(ErrorStack* stack, const char* label) : _stack(stack), _label(label) { _stack->enter(); }
    ~ErrorStackEntry() { _stack->leave(_label); }
    ErrorStackEntry(const ErrorStackEntry&) = delete;
    ErrorStackEntry& operator=(const ErrorStackEntry&) = delete;

   private:
    ErrorStack* _stack;
    const char* _label;
  };

  explicit NotesDocument(notes::DBHANDLE db);
  virtual ~NotesDocument();
  NotesDocument(const NotesDocument&) = delete;
  NotesDocument& operator=(const NotesDocument&) = delete;

  // --- the note ---------------------------------------------------------
  // 4996 without a database; the result is the status masked.
  virtual notes::STATUS Create();
  // 4996 without a database, 690 for an all-zero UNID; flags report 549
  // (no such note) and 413 (deleted). Null flags are allowed.
  virtual notes::STATUS Open(const notes::UNID* unid, bool* code549, bool* code413);
  // As Open by UNID, with NSFNoteOpenByUNID's open flags (e.g. the response
  // table).
  notes::STATUS OpenWithFlags(const notes::UNID* unid, notes::WORD openFlags, bool* code549, bool* code413);
  // 4996 without a database, 690 for note id 0.
  virtual notes::STATUS Open(notes::NOTEID noteId);
  // Closes an owned note; a borrowed one is only let go.
  virtual void Close();
  // NSFNoteUpdate; 690 without a note. Reads the note id back.
  virtual notes::STATUS Save();
  // Borrows the other document's note.
  virtual void Use(const NotesDocument& other);
  // Borrows `note` (owned only when it is 0).
  virtual void Use(notes::NOTEHANDLE note, notes::NOTEID noteId);
  // An in-memory copy of the source's note with a fresh identity, bound to
  // the source's database; a later Save stores it as a new note.
  virtual notes::STATUS Copy(const NotesDocument& source);
  // Closes the note and deletes it from the database (forced).
  virtual notes::STATUS Delete();
  // Gives the open note a fresh originator id and note id 0.
  virtual bool ResetUNID();

  notes::STATUS ProfileOpen(const char* profileName, const char* userName);
  notes::NOTEID GetNoteID();
  bool GetUNID(notes::UNID* out);
  bool GetOID(notes::ORIGINATORID* out);
  // True for a database of build version 147 or lower; false when the
  // version cannot be read.
  bool IsDb46();
  notes::STATUS CopyProperty(notes::NOTEHANDLE target, const char* itemName, bool deleteIfAbsent);
  // count < 0: up to the null entry; a null entry always ends the table.
  notes::STATUS CopyProperties(notes::NOTEHANDLE target, const char* const* names, int count,
                               bool deleteIfAbsent);
  // 0 same (or both absent), otherwise 1 or -1 (first differing byte).
  int CmpProperty(notes::NOTEHANDLE other, const char* itemName);

  // --- items ------------------------------------------------------------
  notes::STATUS SetTextProperty(const char* name, const char* value);
  notes::STATUS SetTextProperty(const char* name, const std::string& value);
  notes::STATUS SetTextPropertyW(const char* name, const char16_t* value);
  notes::STATUS SetTextPropertyW(const char* name, const std::u16string& value);
  // Notes line separators read as "\r\n".
  notes::STATUS GetTextProperty(const char* name, std::string* out);
  notes::STATUS GetTextPropertyW(const char* name, std::u16string* out);
  notes::STATUS SetTextListProperty(const char* name, const std::list<std::string>& values,
                                    bool allowDuplicates);
  notes::STATUS SetTextListPropertyW(const char* name, const std::list<std::u16string>& values,
                                     bool allowDuplicates);
  // Empty entries are skipped.
  notes::STATUS GetTextListProperty(const char* name, std::list<std::string>* out, bool clearFirst);
  notes::STATUS GetTextListPropertyW(const char* name, std::list<std::u16string>* out, bool clearFirst);
  // Absent or empty: the default; "0..." false; anything else true.
  bool GetTextBoolProperty(const char* name, bool dflt);

  bool GetTimeProperty(const char* name, notes::TIMEDATE* out);
  notes::STATUS SetTimeProperty(const char* name, const notes::TIMEDATE* value);
  bool GetTimeRange(const char* name, TimeRangeList* out);
  bool SetTimeRange(const char* name, const TimeRangeList& list, notes::WORD itemFlags);
  bool GetTimeListProperty(const char* name, std::list<notes::TIMEDATE>* out);
  bool GetTimePropertyByIndex(const char* name, unsigned index, notes::TIMEDATE* out);
  // One time: a TIME item; any other count: a TIME_RANGE item of single
  // times. True when written.
  bool SetTimeListProperty(const char* name, const std::list<notes::TIMEDATE>& values);

  // Truncated toward zero; values outside the 32-bit range saturate.
  bool GetNumberProperty(const char* name, std::int32_t* out);
  // Truncated toward zero to 64 bits, the low 32 bits kept (-2.9 -> 4294967294).
  bool GetNumberProperty(const char* name, std::uint32_t* out);
  notes::STATUS SetNumberProperty(const char* name, std::int32_t value);
  notes::STATUS SetNumberProperty(const char* name, std::uint32_t value);
  bool GetNumberListProperty(const char* name, std::list<std::int32_t>* out);
  bool GetNumberPropertyByIndex(const char* name, unsigned index, std::int32_t* out);
  bool SetNumberListProperty(const char* name, const std::list<std::int32_t>& values);
  bool SetNumberPropertyByIndex(const char* name, unsigned index, std::int32_t value);

  // 310 without a note.
  notes::STATUS SetRefList(const char* name, const std::list<notes::UNID>& refs, notes::WORD itemFlags);
  notes::STATUS GetRefList(const char* name, std::list<notes::UNID>* out);
  // 546 for an index past the end (status word 0) or an all-zero entry.
  notes::STATUS GetRefListByIndex(const char* name, unsigned index, notes::UNID* out);

  // Rich text as plain text, paragraphs joined by "\r\n".
  notes::STATUS GetCompositePropertyW(const char* name, std::u16string* out);
  // Appends the text (count < 0: all of it) as rich-text items, 32768 LMBCS
  // bytes per item.
  notes::STATUS SetCompositePropertyW(const char* name, const std::u16string& text, int count = -1);

  notes::STATUS ItemDelete(const char* name);
  // The item's value length; 0 when absent.
  notes::DWORD ItemIsPresent(const char* name);
  bool GetPropertyType(const char* name, notes::WORD* type);

  // --- state ------------------------------------------------------------
  [[nodiscard]] notes::DBHANDLE databaseHandle() const { return _db; }
  [[nodiscard]] notes::NOTEHANDLE noteHandle() const { return _note; }
  [[nodiscard]] notes::NOTEID noteId() const { return _noteId; }
  [[nodiscard]] bool ownsNote() const { return _ownsNote; }
  [[nodiscard]] notes::STATUS status() const { return _status; }
  [[nodiscard]] const std::string& errorTrace() const { return _errorStack.text(); }

 protected:
  // The base's own close, also used by the destructor.
  void closeNote();

 private:
  // Both opens by UNID, inside their caller's trace scope.
  notes::STATUS openByUnid(const notes::UNID* unid, notes::WORD openFlags, bool* code549, bool* code413);
  // One implementation of each text and number accessor over its value type
  // (std::string native text or std::u16string wide text; signed or unsigned
  // numbers); the named accessors forward to these.
  template <typename Text>
  notes::STATUS setText(const char* name, const typename Text::value_type* value);
  template <typename Text>
  notes::STATUS getText(const char* name, Text* out);
  template <typename Text>
  notes::STATUS setTextList(const char* name, const std::list<Text>& values, bool allowDuplicates);
  template <typename Text>
  notes::STATUS getTextList(const char* name, std::list<Text>* out, bool clearFirst);
  template <typename Number>
  bool getNumber(const char* name, Number* out);
  // GetTimeListProperty's, GetTimeRange's and GetNumberListProperty's
  // reading, in their trace scopes, with each value handed to `add` in order
  // rather than kept in a list (the by-index accessors read one value).
  template <typename Add>
  bool readTimeList(const char* name, Add add);
  template <typename Add>
  bool readTimeRange(const char* name, Add add);
  template <typename Add>
  bool readNumberList(const char* name, Add add);
  // SetNumberListProperty over any sized range of 32-bit numbers.
  template <typename Values>
  bool writeNumberList(const char* name, const Values& values);
  template <typename Number>
  notes::STATUS setNumber(const char* name, Number value);

 protected:
  notes::DBHANDLE _db = 0;
  notes::NOTEHANDLE _note = 0;
  notes::NOTEID _noteId = 0;
  bool _ownsNote = true;
  ErrorStack _errorStack;
  notes::STATUS _status = 0;
};

}  // namespace qvnotes
