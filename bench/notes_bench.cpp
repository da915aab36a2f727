// The Notes stand-in at mailbox scale: databases of 1,000, 10,000 and
// 100,000 documents, and how each operation's cost grows per 10x documents.
// Lookups should grow like a logarithm (close to 1x), an open of a view
// nothing changed in not at all, and an incremental search with the
// amount changed (the same ten documents at every size) rather than with
// the database.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "notes/errors.h"
#include "notes/fixture.h"
#include "notes/nif.h"
#include "notes/nsfdb.h"
#include "notes/nsfitem.h"
#include "notes/nsfnote.h"
#include "notes/nsfsearch.h"
#include "notes/runtime.h"
#include "win/testing/temp_folder.h"

namespace {

// Each size gets its own database, names<size>.nsf, and each benchmark is registered once per
// size; growthRatios divides each size's time by the time at the size before it.
constexpr int kSizes[] = {1000, 10000, 100000};
// How many documents open() updates after taking the mark, and so the count BM_SearchSince must
// find at every size.
constexpr int kChanged = 10;
// A search callback ends the search with any status but NOERROR.
constexpr notes::STATUS kStop = notes::ERR_NOT_FOUND;

// Six-digit zero padding keeps text order the same as number order below 1,000,000: 42 gives
// "name000042" and 100000 gives "name100000".
std::string nameOf(int i) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "name%06d", i);
  return text;
}

// One database of `count` documents (LastName, FolderID) with a view on each.
std::string databaseJson(int count) {
  // For count 1000 the path is names1000.nsf; note i holds Form, LastName nameOf(i) and FolderID
  // i, so each name and each number from 0 to count-1 appears exactly once.
  std::string json = "{\"path\": \"names" + std::to_string(count) +
                     ".nsf\", \"views\": ["
                     "{\"title\": \"($Users)\", \"columns\": [\"LastName\"]},"
                     "{\"title\": \"vMailFolders\", \"columns\": [\"FolderID\"]}], \"notes\": [";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ',';
    json += R"({"items": [{"name": "Form", "type": "text", "value": "Person"},)";
    json += R"({"name": "LastName", "type": "text", "value": ")" + nameOf(i) + "\"},";
    json += R"({"name": "FolderID", "type": "number", "value": )" + std::to_string(i) + "}]}";
  }
  return json + "]}";
}

// Handles of one loaded database: the database, the note IDs of its ($Users) and vMailFolders
// views as NIFOpenCollection takes them, and the time later passed as Since.
struct Database {
  notes::DBHANDLE db = 0;
  notes::NOTEID users = 0;
  notes::NOTEID folders = 0;
  notes::TIMEDATE mark{};  // before the last kChanged documents changed
};

// The databases, loaded once for the whole run.
class Mailboxes {
 public:
  Mailboxes() {
    std::string fixture = "{\"databases\": [";
    // The comma goes after every database but the one of size kSizes[2], the last, so the array
    // stays valid JSON.
    for (int size : kSizes) fixture += databaseJson(size) + (size == kSizes[2] ? "" : ",");
    fixture += "]}";
    std::string error;
    // Any failure while loading ends the process through fail(), before any benchmark runs.
    if (!notes::fixture::loadFixture(fixture, _folder.str(), &error)) fail("fixture: " + error);
    ::setenv("QV_NOTES_DATA", _folder.str().c_str(), 1);
    const std::string ini = _folder.str() + "/notes.ini";
    // NotesInitIni runs only after the fixture is written and QV_NOTES_DATA names its folder, and
    // before open() opens any database.
    if (notes::NotesInitIni(ini.c_str()) != notes::NOERROR) fail("NotesInitIni");
    for (int size : kSizes) open(size);
  }
  ~Mailboxes() {
    // Every database handle is closed before NotesTerm ends the runtime.
    for (auto& [size, database] : _databases) notes::NSFDbClose(database.db);
    notes::NotesTerm();
  }
  Mailboxes(const Mailboxes&) = delete;
  Mailboxes& operator=(const Mailboxes&) = delete;

  // std::map::at throws std::out_of_range for a size not in kSizes.
  const Database& at(int size) { return _databases.at(size); }

 private:
  static void fail(const std::string& what) {
    (void)std::fprintf(stderr, "notes_bench: %s\n", what.c_str());
    std::exit(1);
  }

  void open(int size) {
    Database& d = _databases[size];
    const std::string path = "names" + std::to_string(size) + ".nsf";
    if (notes::NSFDbOpen(path.c_str(), &d.db) != notes::NOERROR ||
        notes::NIFFindDesignNote(d.db, "($Users)", notes::NOTE_CLASS_VIEW, &d.users) != notes::NOERROR ||
        notes::NIFFindDesignNote(d.db, "vMailFolders", notes::NOTE_CLASS_VIEW, &d.folders) !=
            notes::NOERROR) {
      fail("cannot open " + path);
    }
    // The mark, then the same number of documents changed at every size.
    notes::TIMEDATE until{};
    // This search stops at the first match and is run only for the time NSFSearch returns in its
    // last argument, which becomes the mark; it must come before the updates below so that they
    // fall after it.
    notes::NSFSearch(
        d.db, notes::NULLHANDLE, nullptr, 0, notes::NOTE_CLASS_DOCUMENT, nullptr,
        [](void*, notes::SEARCH_MATCH*, notes::ITEM_TABLE*) -> notes::STATUS { return kStop; }, nullptr,
        &until);
    d.mark = until;
    std::vector<notes::NOTEID> ids;
    // With no Since every document qualifies; the callback collects note IDs until ten are held.
    notes::NSFSearch(
        d.db, notes::NULLHANDLE, nullptr, 0, notes::NOTE_CLASS_DOCUMENT, nullptr,
        [](void* context, notes::SEARCH_MATCH* match, notes::ITEM_TABLE*) -> notes::STATUS {
          auto* found = static_cast<std::vector<notes::NOTEID>*>(context);
          found->push_back(match->ID.NoteID);
          // NOERROR while fewer than kChanged IDs are held, then kStop, so the tenth push ends the
          // search and no more than ten IDs are collected.
          return found->size() < static_cast<std::size_t>(kChanged) ? notes::NOERROR : kStop;
        },
        &ids, nullptr);
    for (notes::NOTEID id : ids) {
      notes::NOTEHANDLE note = 0;
      if (notes::NSFNoteOpen(d.db, id, 0, &note) != notes::NOERROR) fail("NSFNoteOpen");
      // 7 is the length of "Person2"; rewriting Form and updating makes each of these notes one
      // changed after the mark.
      notes::NSFItemSetText(note, "Form", "Person2", 7);
      notes::NSFNoteUpdate(note, 0);
      notes::NSFNoteClose(note);
    }
  }

  win::testing::TempFolder _folder{"notes-bench"};
  std::map<int, Database> _databases;
};

// A function-local static, built on the first call, which main makes before the benchmarks run so
// the load is not timed, and destroyed at exit.
Mailboxes& mailboxes() {
  static Mailboxes boxes;
  return boxes;
}

// An open collection for the benchmark's length.
class Collection {
 public:
  // Any status but NOERROR ends the process, so a constructed Collection always holds an open
  // collection until its destructor closes it.
  Collection(notes::DBHANDLE db, notes::NOTEID view) {
    const notes::STATUS status = notes::NIFOpenCollection(db, db, view, 0, notes::NULLHANDLE, &_handle,
                                                          nullptr, nullptr, nullptr, nullptr);
    if (status != notes::NOERROR) {
      (void)std::fprintf(stderr, "notes_bench: NIFOpenCollection: status %u\n",
                         static_cast<unsigned>(status));
      std::exit(1);
    }
  }
  ~Collection() { notes::NIFCloseCollection(_handle); }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;
  [[nodiscard]] notes::HCOLLECTION handle() const { return _handle; }

 private:
  notes::HCOLLECTION _handle = 0;
};

// A number key as NIFFindByKey takes it: ITEM_TABLE, ITEM, TYPE_NUMBER value.
std::vector<notes::BYTE> numberKey(double number) {
  // A fixed header, then the TYPE_NUMBER word and the eight bytes of the double, both copied in
  // the host's byte order.
  std::vector<notes::BYTE> key = {18, 0, 1, 0, 0, 0, 10, 0};
  const notes::WORD type = notes::TYPE_NUMBER;
  key.insert(key.end(), reinterpret_cast<const notes::BYTE*>(&type),
             reinterpret_cast<const notes::BYTE*>(&type) + sizeof type);
  key.insert(key.end(), reinterpret_cast<const notes::BYTE*>(&number),
             reinterpret_cast<const notes::BYTE*>(&number) + sizeof number);
  return key;
}

void BM_FindByName(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Database& d = mailboxes().at(size);
  const Collection users(d.db, d.users);
  int i = 0;
  for (auto _ : state) {
    notes::COLLECTIONPOSITION position;
    notes::DWORD matches = 0;
    // i steps by 7919 modulo size: for 1000 it goes 919, 838, 757, and so on; 7919 is divisible by
    // neither 2 nor 5, so at each size every name is visited before any repeats.
    const std::string name = nameOf(i = (i + 7919) % size);
    if (const notes::STATUS status =
            notes::NIFFindByName(users.handle(), name.c_str(), 0, &position, &matches)) {
      state.SkipWithError(("NIFFindByName " + name + ": status " + std::to_string(status)).c_str());
      break;
    }
  }
}

void BM_FindByKey(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const Database& d = mailboxes().at(size);
  const Collection folders(d.db, d.folders);
  int i = 0;
  for (auto _ : state) {
    notes::COLLECTIONPOSITION position;
    notes::DWORD matches = 0;
    // The same walk as BM_FindByName, with the int converted to double to match FolderID's number
    // value.
    const std::vector<notes::BYTE> key = numberKey(i = (i + 7919) % size);
    if (notes::NIFFindByKey(folders.handle(), key.data(), 0, &position, &matches) != notes::NOERROR) {
      state.SkipWithError("key not found");
      break;
    }
  }
}

// Opening a view nothing changed in since it was last opened.
void BM_OpenUnchangedView(benchmark::State& state) {
  const Database& d = mailboxes().at(static_cast<int>(state.range(0)));
  { const Collection first(d.db, d.users); }
  // Because of the untimed open above, every timed open follows an earlier one with no document
  // changed in between, including the ten updates open() made.
  for (auto _ : state) {
    const Collection users(d.db, d.users);
    benchmark::DoNotOptimize(users.handle());
  }
}

// The documents changed since the mark: the same ten at every size.
void BM_SearchSince(benchmark::State& state) {
  const Database& d = mailboxes().at(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int found = 0;
    // Passing &d.mark as Since limits the search to documents changed after the mark; the callback
    // only counts them.
    notes::NSFSearch(
        d.db, notes::NULLHANDLE, nullptr, 0, notes::NOTE_CLASS_DOCUMENT, &d.mark,
        [](void* context, notes::SEARCH_MATCH*, notes::ITEM_TABLE*) -> notes::STATUS {
          ++*static_cast<int*>(context);
          return notes::NOERROR;
        },
        &found, nullptr);
    // Only open()'s ten updates came after the mark, so any other count means the mark or the
    // updates did not take effect.
    if (found != kChanged) {
      state.SkipWithError("unexpected number of changed documents");
      break;
    }
  }
}

// UseRealTime adds "/real_time" to each run's name, as in "BM_FindByKey/10000/real_time", which is
// the form growthRatios builds.
#define NOTES_SIZES Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()
BENCHMARK(BM_FindByName)->NOTES_SIZES;
BENCHMARK(BM_FindByKey)->NOTES_SIZES;
BENCHMARK(BM_OpenUnchangedView)->NOTES_SIZES;
BENCHMARK(BM_SearchSince)->NOTES_SIZES;

// Two ratios per benchmark, eight in all; the first is BM_FindByName/10000/real_time over
// BM_FindByName/1000/real_time, labelled "BM_FindByName cost growth, 1000 -> 10000 documents".
std::vector<bench::Ratio> growthRatios() {
  std::vector<bench::Ratio> ratios;
  for (const char* name : {"BM_FindByName", "BM_FindByKey", "BM_OpenUnchangedView", "BM_SearchSince"}) {
    for (int i = 1; i < 3; ++i) {
      const std::string from = std::to_string(kSizes[i - 1]);
      const std::string to = std::to_string(kSizes[i]);
      const auto run = [&](const std::string& size) {
        return std::string(name).append("/").append(size).append("/real_time");
      };
      std::string label = std::string(name).append(" cost growth, ").append(from).append(" -> ").append(to);
      ratios.push_back({run(to), run(from), label.append(" documents"), false});
    }
  }
  return ratios;
}

}  // namespace

// 111,000 is 1,000 + 10,000 + 100,000; mailboxes() loads all three before runWithRatios starts,
// and an exception from either call ends with status 1.
int main(int argc, char** argv) {
  try {
    (void)std::fprintf(stderr, "notes_bench: loading 111,000 documents...\n");
    mailboxes();
    return bench::runWithRatios(argc, argv, growthRatios());
  } catch (const std::exception& error) {
    (void)std::fprintf(stderr, "notes_bench: %s\n", error.what());
    return 1;
  }
}
