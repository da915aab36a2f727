// The Notes calendar bulk load through the loaded plug-in's call table: a
// mail file of 10,000 calendar entries (70% single, a third of them
// invitations with attendees; 20% weekly series with a moved occurrence;
// 10% all-day) and a directory of 2,000 people on the mail server. One
// iteration is initializeCalendar and every getNextCicalBlock of a load.
//
// Counters: entries per second, peak memory of the process (resident, KiB)
// and directory lookups per distinct person over the whole run (1 when the
// resolved-names cache works). The goal is a whole load within 1 s.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "bench/notes_calendar_world.h"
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

constexpr int kEntries = 10000;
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

class NoListener final : public kvn::CalendarUploadListener {
 public:
  void showUploadStatus() override {}
  void showUploadCount(int) override {}
  void fillProgress() override {}
  void setProgressRange(int) override {}
  void resetProgress() override {}
  void stepProgress() override {}
};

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

}  // namespace

BENCHMARK_MAIN();
