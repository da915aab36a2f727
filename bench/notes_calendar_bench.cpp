// The Notes calendar bulk load through the loaded plug-in's call table: a
// mail file of 10,000 calendar entries (70% single, a third of them
// invitations with attendees; 20% weekly series with a moved occurrence;
// 10% all-day) and a directory of 2,000 people on the mail server. One
// iteration is initializeCalendar and every getNextCicalBlock of a load.
//
// Counters: entries per second, peak memory of the process (resident, KiB)
// and directory lookups per distinct person over the whole run (1 when the
// resolved-names cache works). The goal is a whole load within 1 s.
//
// The anchor: the same mail notes, as the seeded mail file holds them,
// written straight into a new file of the same tables in one SQLite
// transaction (a statement per note row and per item row): what storing the
// entries costs at the least. The load's goal is within 4x of it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench/notes_calendar_world.h"
#include "bench/ratio_reporter.h"
#include "kvn/calendar_upload_listener.h"
#include "kvn/device_capabilities.h"
#include "kvn/server_call_table.h"
#include "notes/fixture.h"
#include "qvnotes/calendar_services.h"
#include "qvnotes/notes_local_settings.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

// The plug-in's log lines end here (this program exports Log), unwritten.
extern "C" __attribute__((visibility("default"))) void Log(int /*level*/, const char* /*format*/, ...) {}

namespace {

// QV_CALENDAR_BENCH_ENTRIES sets another size (a profile at 1,000 repeats
// exactly and runs quicker under an instruction counter).
int entriesToLoad() {
  const char* text = std::getenv("QV_CALENDAR_BENCH_ENTRIES");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > 0 ? asked : 10000;
}
const int kEntries = entriesToLoad();
constexpr int kPeople = 2000;
constexpr const char* kServer = bench::kNotesServer;

// Forwards to the plug-in's own calendar services and keeps the context it
// makes, to read its lookup count.
class CountingServices final : public qvnotes::CalendarServices {
 public:
  explicit CountingServices(qvnotes::CalendarServices* inner) : _inner(inner) {}
  std::unique_ptr<qvnotes::CalendarBulkLoadContext> createContext() override {
    auto context = _inner->createContext();
    made = context.get();
    return context;
  }
  bool startCalendarBulkLoad(qvnotes::CalendarBulkLoadContext& context, qvnotes::NotesSession& session,
                             std::int64_t windowStart, int reserved) override {
    return _inner->startCalendarBulkLoad(context, session, windowStart, reserved);
  }
  bool fillNextCalendarEntry(qvnotes::CalendarBulkLoadContext& context) override {
    return _inner->fillNextCalendarEntry(context);
  }
  bool encodeCalendarEntry(kvn::TREE_ENCODER* encoder, qvnotes::CalendarBulkLoadContext& context,
                           std::uint8_t flags) override {
    return _inner->encodeCalendarEntry(encoder, context, flags);
  }
  qvnotes::CalendarBulkLoadContext* made = nullptr;

 private:
  qvnotes::CalendarServices* _inner;
};

using NoListener = kvn::SilentUploadListener;

win::HMODULE localeLoader(win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }

void BM_NotesCalendarBulkLoad(benchmark::State& state) {
  win::testing::TempFolder folder("qv_calendar_bench");
  ::setenv("QV_NOTES_DATA", (folder.path() / "notes").c_str(), 1);
  ::setenv("QV_REGISTRY_DIR", (folder.path() / "registry").c_str(), 1);
  std::filesystem::create_directories(folder.path() / "registry");
  std::set<std::string> people;
  std::string error;
  if (!notes::fixture::loadFixture(bench::notesCalendarDataFolder(kEntries, kPeople, &people).dump(),
                                   (folder.path() / "notes").string(), &error)) {
    state.SkipWithError(("seeding: " + error).c_str());
    return;
  }
  win::HKEY key = nullptr;
  win::RegCreateKeyExA(win::HKEY_CURRENT_USER, qvnotes::kSettingsKey, 0, nullptr, 0, win::KEY_WRITE, nullptr,
                       &key, nullptr);
  win::RegCloseKey(key);
  qvnotes::NotesLocalSettings settings;
  settings.notesServer = kServer;
  (void)qvnotes::saveLocalSettings(settings);

  void* plugin = dlopen(QVSERVERNOTES_PATH, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    state.SkipWithError(dlerror());
    return;
  }
  kvn::ServerCallTable table{};
  auto entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(plugin, kvn::kServerCallTableExport));
  using Install = qvnotes::CalendarServices* (*)(qvnotes::CalendarServices*);
  auto install = reinterpret_cast<Install>(dlsym(plugin, "QVNInstallCalendarServices"));
  if (kvn::acquireServerCallTable(entry, &table) != 0 || install == nullptr ||
      table.sessionBegin(reinterpret_cast<win::HWND>(0x10), &localeLoader, "") != 0) {
    state.SkipWithError("the plug-in's session did not begin");
    return;
  }
  qvnotes::CalendarServices* own = install(nullptr);
  CountingServices counting(own);
  install(&counting);

  kvn::DeviceCapabilitiesValues caps;
  NoListener listener;
  std::int64_t entries = 0;
  // A digest of every block's bytes, so that a change to the load's speed
  // can be checked for sending the same records.
  std::uint32_t digest = 2166136261u;
  // QV_CALENDAR_BENCH_DUMP names a file that receives every block, one line of hex each.
  const char* dumpPath = std::getenv("QV_CALENDAR_BENCH_DUMP");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> dump(
      dumpPath != nullptr ? std::fopen(dumpPath, "w") : nullptr, &std::fclose);
  for (auto _ : state) {
    int count = table.initializeCalendar(-1);
    int result = 0;
    while (result == 0) {
      std::uint8_t* block = nullptr;
      int length = 0;
      result = table.getNextCicalBlock(&block, &length, &caps, &listener);
      if (block != nullptr) ++entries;
      for (int i = 0; block != nullptr && i < length; ++i) {
        digest = (digest ^ block[i]) * 16777619u;
        if (dump) (void)std::fprintf(dump.get(), "%02x", block[i]);
      }
      if (dump && block != nullptr) (void)std::fputc('\n', dump.get());
    }
    benchmark::DoNotOptimize(count);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
  state.counters["entries/load"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
  state.counters["blocks_digest"] = static_cast<double>(digest);
  state.counters["peak_rss_KiB"] = static_cast<double>(usage.ru_maxrss);
  state.counters["lookups/person"] =
      counting.made == nullptr
          ? 0.0
          : static_cast<double>(counting.made->directoryLookups()) / static_cast<double>(people.size());
  table.sessionEnd(nullptr);
  install(own);
}
BENCHMARK(BM_NotesCalendarBulkLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// --- the anchor ----------------------------------------------------------------

// The rows of one table, each value copied out of the file.
struct Rows {
  std::string insert;  // "INSERT INTO t VALUES(?,...)"
  std::vector<std::vector<sqlite3_value*>> rows;
  Rows() = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows() {
    for (auto& row : rows)
      for (sqlite3_value* value : row) sqlite3_value_free(value);
  }
};

bool readRows(sqlite3* db, const std::string& table, Rows* out) {
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &select, nullptr) != SQLITE_OK)
    return false;
  const int columns = sqlite3_column_count(select);
  out->insert = "INSERT INTO " + table + " VALUES(?";
  for (int i = 1; i < columns; ++i) out->insert += ",?";
  out->insert += ")";
  while (sqlite3_step(select) == SQLITE_ROW) {
    auto& row = out->rows.emplace_back();
    for (int i = 0; i < columns; ++i) row.push_back(sqlite3_value_dup(sqlite3_column_value(select, i)));
  }
  return sqlite3_finalize(select) == SQLITE_OK;
}

bool run(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool writeRows(sqlite3* db, const Rows& rows) {
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, rows.insert.c_str(), -1, &insert, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  for (const auto& row : rows.rows) {
    for (std::size_t i = 0; i < row.size(); ++i) sqlite3_bind_value(insert, static_cast<int>(i) + 1, row[i]);
    ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  return ok;
}

void BM_SqliteWriteOfTheNotes(benchmark::State& state) {
  win::testing::TempFolder folder("qv_calendar_anchor");
  std::set<std::string> people;
  std::string error;
  if (!notes::fixture::loadFixture(bench::notesCalendarDataFolder(kEntries, kPeople, &people).dump(),
                                   (folder.path() / "notes").string(), &error)) {
    state.SkipWithError(("seeding: " + error).c_str());
    return;
  }
  std::filesystem::path mailFile;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder.path() / "notes"))
    if (file.path().filename() == "jdoe.nsf" && file.path().parent_path().filename() == "mail")
      mailFile = file;
  sqlite3* source = nullptr;
  std::vector<std::string> schema;
  Rows notesRows;
  Rows itemRows;
  bool read = !mailFile.empty() &&
              sqlite3_open_v2(mailFile.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_stmt* tables = nullptr;
  read =
      read && sqlite3_prepare_v2(source, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid",
                                 -1, &tables, nullptr) == SQLITE_OK;
  while (read && sqlite3_step(tables) == SQLITE_ROW)
    schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(tables, 0)));
  sqlite3_finalize(tables);
  read = read && readRows(source, "notes", &notesRows) && readRows(source, "items", &itemRows);
  sqlite3_close(source);
  if (!read || notesRows.rows.size() < static_cast<std::size_t>(kEntries)) {
    state.SkipWithError("the seeded mail file could not be read");
    return;
  }
  int copies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new file with the same tables, kept as the stand-in keeps its files.
    const std::string path = (folder.path() / ("copy" + std::to_string(copies++) + ".nsf")).string();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                  SQLITE_OK &&
              run(db, "PRAGMA journal_mode=WAL") && run(db, "PRAGMA synchronous=NORMAL");
    for (const std::string& sql : schema) ok = ok && run(db, sql.c_str());
    state.ResumeTiming();
    ok = ok && run(db, "BEGIN IMMEDIATE") && writeRows(db, notesRows) && writeRows(db, itemRows) &&
         run(db, "COMMIT");
    sqlite3_close(db);
    if (!ok) {
      state.SkipWithError("the copy could not be written");
      return;
    }
  }
  state.counters["notes"] = static_cast<double>(notesRows.rows.size());
  state.counters["items"] = static_cast<double>(itemRows.rows.size());
}
BENCHMARK(BM_SqliteWriteOfTheNotes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runWithRatios(
      argc, argv,
      {{"BM_NotesCalendarBulkLoad/iterations:1/real_time", "BM_SqliteWriteOfTheNotes/iterations:1/real_time",
        "the load to writing its notes in one SQLite transaction (goal <= 4x)", false}});
}
