// The Exchange calendar bulk load through the loaded plug-in's call table:
// a mailbox of 1,000 and 10,000 appointments (70% single with a body, a
// location and two attendees; 20% weekly series of 10 with one deleted
// occurrence; 10% all-day), seeded through the stand-in's fixture loader.
// One iteration is initializeCalendar and every getNextCicalBlock of a
// first load (the sync state starts empty and gains a record per item).
// The Notes load of the same number of entries runs in the same process
// as the anchor.
//
// Counters: entries (blocks) per second, the load's own peak memory (the
// process's peak resident size during the load above what it held before,
// KiB), and a digest of every block sent, to check that a change to the
// load's speed sends the same records. At the end: the CPU time growth from
// 1,000 to 10,000 (at most 11x for a linear load) and the CPU time per entry
// against the Notes load.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "mapi/fixture.h"
#include "notes/fixture.h"
#include "qvnotes/notes_local_settings.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

// The plug-ins' log lines end here (this program exports Log), unwritten.
extern "C" __attribute__((visibility("default"))) void Log(int /*level*/, const char* /*format*/, ...) {}

namespace {

using Json = nlohmann::json;

constexpr const char* kJane = "/o=Acme/ou=Site/cn=Recipients/cn=jdoe";
constexpr const char* kAnn = "/o=Acme/ou=Site/cn=Recipients/cn=alee";
constexpr const char* kBob = "/o=Acme/ou=Site/cn=Recipients/cn=bbrown";
constexpr int kNotesPeople = 2000;

std::string at(const std::string& day, int hour) {
  char buffer[64];
  (void)std::snprintf(buffer, sizeof buffer, "%sT%02d:00:00Z", day.c_str(), hour);
  return buffer;
}

std::string today(int days) { return "today+" + std::to_string(days); }

Json appointmentProps(const std::string& subject) {
  return {{"PR_MESSAGE_CLASS_A", "IPM.Appointment"},
          {"PR_SUBJECT_W", subject},
          {"PidLidBusyStatus", 2},
          {"PidLidResponseStatus", 1}};
}

// Jane's calendar of `count` appointments in the mix above.
Json calendarMessages(int count) {
  Json messages = Json::array();
  const int series = count / 5;
  const int allDay = count / 10;
  const int single = count - series - allDay;
  for (int i = 0; i < single; ++i) {
    const std::string day = today(1 + i % 300);
    Json props = appointmentProps("Single " + std::to_string(i));
    props["PR_BODY_W"] = "Notes for meeting " + std::to_string(i) + ".\r\nBring the figures.";
    props["PidLidLocation"] = "Room " + std::to_string(i % 50);
    props["PidLidAppointmentStartWhole"] = at(day, 8 + i % 10);
    props["PidLidAppointmentEndWhole"] = at(day, 9 + i % 10);
    props["PidLidAppointmentDuration"] = 60;
    props["PidLidRecurring"] = false;
    messages.push_back({{"sentRepresenting", kJane},
                        {"props", props},
                        {"recipients", {{{"user", kAnn}}, {{"user", kBob}}}}});
  }
  for (int i = 0; i < allDay; ++i) {
    Json props = appointmentProps("Day " + std::to_string(i));
    props["PidLidAppointmentStartWhole"] = at(today(1 + i % 300), 0);
    props["PidLidAppointmentEndWhole"] = at(today(2 + i % 300), 0);
    props["PidLidAppointmentDuration"] = 1440;
    props["PidLidAppointmentSubType"] = true;
    props["PidLidRecurring"] = false;
    messages.push_back({{"sentRepresenting", kJane}, {"props", props}});
  }
  for (int s = 0; s < series; ++s) {
    // Weekly on Tuesdays, ten times; the third occurrence deleted.
    const int week = s % 30;
    const std::string first = "monday+" + std::to_string(1 + 7 * week);
    const std::string third = "monday+" + std::to_string(15 + 7 * week);
    Json props = appointmentProps("Series " + std::to_string(s));
    props["PidLidLocation"] = "Room " + std::to_string(s % 20);
    props["PidLidAppointmentStartWhole"] = at(first, 10);
    props["PidLidAppointmentEndWhole"] = at(first, 11);
    props["PidLidAppointmentDuration"] = 60;
    props["PidLidRecurring"] = true;
    props["PidLidRecurrenceType"] = 2;
    props["PidLidAppointmentRecur"] = {{"frequency", "weekly"}, {"days", {"tuesday"}},  {"start", first},
                                       {"count", 10},           {"startTime", "10:00"}, {"endTime", "11:00"},
                                       {"deleted", {third}}};
    messages.push_back({{"sentRepresenting", kJane}, {"props", props}});
  }
  return messages;
}

Json exchangeDataFolder(int count) {
  auto user = [](const char* dn, const char* name, const char* mailbox, const char* smtp) {
    Json u = {{"dn", dn},
              {"name", name},
              {"server", "EXCH1"},
              {"organization", "/o=Acme/ou=Site"},
              {"proxies", {std::string("SMTP:") + smtp}}};
    if (mailbox != nullptr) u["mailbox"] = mailbox;
    return u;
  };
  Json config = {{"props", {{"PR_MESSAGE_CLASS_A", "KVN.Quorvel.Handheld.Config"}, {"0x6015001E", "S1234"}}}};
  Json folders = Json::array();
  folders.push_back({{"path", "Top of Information Store/Calendar"}, {"messages", calendarMessages(count)}});
  folders.push_back({{"path", "QuorvelHandheldInfo"}, {"messages", Json::array({config})}});
  Json mailbox = {{"name", "jdoe"}, {"displayName", "Mailbox - Jane Doe"}, {"folders", folders}};
  Json profile = {{"name", "Jane"}, {"default", true}, {"user", kJane}, {"server", "EXCH1"}};
  Json users = Json::array({user(kJane, "Jane Doe", "jdoe", "jane.doe@acme.example"),
                            user(kAnn, "Ann Lee", nullptr, "ann@acme.example"),
                            user(kBob, "Bob Brown", nullptr, "bob@acme.example")});
  return {{"kind", "mapi"},
          {"users", users},
          {"profiles", Json::array({profile})},
          {"mailboxes", Json::array({mailbox})}};
}

using NoListener = kvn::SilentUploadListener;

win::HMODULE localeLoader(win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }

// The registry both plug-ins read, one for the process.
const std::filesystem::path& registryFolder() {
  static win::testing::TempFolder folder("qv_exchange_bench_registry");
  return folder.path();
}

// A fresh copy of a plug-in, loaded from the run's folder as the desktop
// program would load it ("QVServer.dll" beside its logger): each run starts
// as a new process would, with no session and the registry read anew. The
// copy stays loaded (unloading would run its exit handlers over the shared
// logger). Null when it cannot be loaded.
kvn::ServerCallTable* freshPlugin(const char* path, const std::filesystem::path& folder) {
  static std::vector<std::unique_ptr<kvn::ServerCallTable>> loaded;
  std::error_code ec;
  const std::filesystem::path bin = std::filesystem::path(path).parent_path();
  std::filesystem::copy_file(path, folder / "QVServer.dll", ec);
  if (!ec) std::filesystem::create_symlink(bin / "QVLogger.dll", folder / "QVLogger.dll", ec);
  if (ec) return nullptr;
  void* handle = dlopen((folder / "QVServer.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  auto table = std::make_unique<kvn::ServerCallTable>();
  auto entry = reinterpret_cast<kvn::QVSGetCallTableFunction>(dlsym(handle, kvn::kServerCallTableExport));
  if (entry == nullptr || kvn::acquireServerCallTable(entry, table.get()) != 0) return nullptr;
  loaded.push_back(std::move(table));
  return loaded.back().get();
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return 0;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds per entry of the best run of each benchmark, for the lines
// printed at the end.
std::map<std::string, double>& cpuPerEntry() {
  static std::map<std::string, double> best;
  return best;
}

void note(const std::string& name, double cpu, std::int64_t entries) {
  if (entries <= 0) return;
  const double each = cpu / static_cast<double>(entries);
  auto [it, made] = cpuPerEntry().try_emplace(name, each);
  if (!made && each < it->second) it->second = each;
}

// Runs the loads of the benchmark's iterations and sets its counters.
void measureLoads(benchmark::State& state, kvn::ServerCallTable& table, const std::string& name) {
  kvn::DeviceCapabilitiesValues caps;
  NoListener listener;
  std::int64_t entries = 0;
  std::uint32_t digest = 2166136261u;
  long ownPeak = 0;
  double cpu = 0;
  for (auto _ : state) {
    // The peak resident size starts again from what the process holds now,
    // the memory the seeding freed given back first (else the load would
    // reuse it unseen).
    (void)malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = statusKiB("VmRSS");
    const double start = threadCpuSeconds();
    const int count = table.initializeCalendar(-1);
    int result = 0;
    while (result == kvn::kCalendarMoreBlocks) {
      std::uint8_t* block = nullptr;
      int length = 0;
      result = table.getNextCicalBlock(&block, &length, &caps, &listener);
      if (block != nullptr) ++entries;
      for (int i = 0; block != nullptr && i < length; ++i) digest = (digest ^ block[i]) * 16777619u;
    }
    cpu += threadCpuSeconds() - start;
    ownPeak = std::max(ownPeak, statusKiB("VmHWM") - before);
    benchmark::DoNotOptimize(count);
  }
  state.counters["entries/s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
  state.counters["entries/cpu_s"] = cpu > 0 ? static_cast<double>(entries) / cpu : 0.0;
  state.counters["entries/load"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
  state.counters["own_peak_KiB"] = static_cast<double>(ownPeak);
  state.counters["blocks_digest"] = static_cast<double>(digest);
  char label[32];
  (void)std::snprintf(label, sizeof label, "digest %08x", digest);
  state.SetLabel(label);
  note(name, cpu, entries);
}

void BM_ExchangeCalendarLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  win::testing::TempFolder folder("qv_exchange_bench");
  ::setenv("QV_REGISTRY_DIR", registryFolder().c_str(), 1);
  ::setenv("QV_MAPI_DATA", (folder.path() / "mapi").c_str(), 1);
  std::string error;
  if (!mapi::fixture::loadFixture(exchangeDataFolder(count).dump(), folder.path() / "mapi", &error)) {
    state.SkipWithError(("seeding: " + error).c_str());
    return;
  }
  win::HKEY key = nullptr;
  win::RegCreateKeyExA(win::HKEY_CURRENT_USER, "Software\\Korvane\\QVConfig\\Servers\\Exchange", 0, nullptr,
                       0, win::KEY_WRITE, nullptr, &key, nullptr);
  static const char kProfile[] = "Jane";
  win::RegSetValueExA(key, "ProfileName", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(kProfile),
                      sizeof kProfile);
  win::RegCloseKey(key);
  kvn::ServerCallTable* table = freshPlugin(QVSERVEREXCHANGE_PATH, folder.path());
  if (table == nullptr || table->sessionBegin(reinterpret_cast<win::HWND>(0x10), &localeLoader, "") != 0) {
    state.SkipWithError("the Exchange plug-in's session did not begin");
    return;
  }
  measureLoads(state, *table, "exchange/" + std::to_string(count));
  table->sessionEnd(nullptr);
}

void BM_NotesCalendarLoad(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  win::testing::TempFolder folder("qv_exchange_bench_notes");
  ::setenv("QV_REGISTRY_DIR", registryFolder().c_str(), 1);
  ::setenv("QV_NOTES_DATA", (folder.path() / "notes").c_str(), 1);
  std::set<std::string> people;
  std::string error;
  if (!notes::fixture::loadFixture(bench::notesCalendarDataFolder(count, kNotesPeople, &people).dump(),
                                   (folder.path() / "notes").string(), &error)) {
    state.SkipWithError(("seeding: " + error).c_str());
    return;
  }
  win::HKEY key = nullptr;
  win::RegCreateKeyExA(win::HKEY_CURRENT_USER, qvnotes::kSettingsKey, 0, nullptr, 0, win::KEY_WRITE, nullptr,
                       &key, nullptr);
  win::RegCloseKey(key);
  qvnotes::NotesLocalSettings settings;
  settings.notesServer = bench::kNotesServer;
  (void)qvnotes::saveLocalSettings(settings);
  kvn::ServerCallTable* table = freshPlugin(QVSERVERNOTES_PATH, folder.path());
  if (table == nullptr || table->sessionBegin(reinterpret_cast<win::HWND>(0x10), &localeLoader, "") != 0) {
    state.SkipWithError("the Notes plug-in's session did not begin");
    return;
  }
  measureLoads(state, *table, "notes/" + std::to_string(count));
  table->sessionEnd(nullptr);
}

BENCHMARK(BM_ExchangeCalendarLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NotesCalendarLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string run(const char* name, int count) {
  return std::string(name) + "/" + std::to_string(count) + "/iterations:1";
}

}  // namespace

int main(int argc, char** argv) {
  const int result = bench::runWithRatios(
      argc, argv,
      {{run("BM_ExchangeCalendarLoad", 10000), run("BM_ExchangeCalendarLoad", 1000),
        "Exchange load cost growth, 1,000 -> 10,000 appointments (goal <= 11x)", false},
       {run("BM_ExchangeCalendarLoad", 10000), run("BM_NotesCalendarLoad", 10000),
        "Exchange load cost against the Notes load, 10,000 entries each (whole loads)", false}});
  // Per entry, as the loads do not send the same number of blocks.
  const auto& best = cpuPerEntry();
  for (const char* size : {"1000", "10000"}) {
    auto exchange = best.find(std::string("exchange/") + size);
    auto notesLoad = best.find(std::string("notes/") + size);
    if (exchange == best.end() || notesLoad == best.end()) continue;
    (void)std::printf("per entry at %s: Exchange %.1f us cpu, Notes %.1f us cpu: %.2fx (goal <= 1.5x)\n",
                      size, exchange->second * 1e6, notesLoad->second * 1e6,
                      exchange->second / notesLoad->second);
  }
  return result;
}
