// What qvhandheld pays per request to keep its state on disk during a
// calendar bulk load of N entries (a begin request, then N calendar blocks,
// over and over): the request served and its changes put on disk before the
// reply, the state file written whole now and then included.
//
// Anchor: a plain write and fdatasync of the same journal lines, the least any
// per-request durable store pays. For comparison, the way it was kept before:
// the whole state written atomically after every request.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Device.h"
#include "StateStore.h"
#include "bench/ratio_reporter.h"
#include "handheld/tests/device_fixtures.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace qvhandheld;
using namespace qvhandheld::fixtures;

// The requests of one bulk load of `entries` entries.
std::vector<Bytes> bulkLoad(int entries) {
  std::vector<Bytes> requests{packet(4, beginBulkLoad("S1234"))};
  for (int i = 1; i <= entries; ++i) {
    const auto reference = static_cast<std::uint32_t>(i);
    requests.push_back(packet(
        3, calendarBlock(i == entries ? 1 : 2, calendarEntry(reference, "Entry " + std::to_string(i)))));
  }
  return requests;
}

void BM_KeptByJournal(benchmark::State& state) {
  const auto requests = bulkLoad(static_cast<int>(state.range(0)));
  win::testing::TempFolder folder("qv-journal-bench");
  const Profile profile;
  Device device(profile, freshState(profile));
  StateStore store(folder.str() + "/state.json");
  std::string error;
  if (!store.start(device.state(), error)) return state.SkipWithError(error.c_str());
  std::size_t next = 0;
  for (auto _ : state) {
    (void)device.invoke(kSettingsModule, kSettingsFunction, requests[next]);
    if (!store.record(device.takeChanges(), device.state(), error)) return state.SkipWithError(error.c_str());
    next = (next + 1) % requests.size();
  }
}

void BM_WrittenWholeEachRequest(benchmark::State& state) {
  const auto requests = bulkLoad(static_cast<int>(state.range(0)));
  win::testing::TempFolder folder("qv-journal-bench");
  const std::string path = folder.str() + "/state.json";
  const Profile profile;
  Device device(profile, freshState(profile));
  std::string error;
  std::size_t next = 0;
  for (auto _ : state) {
    (void)device.invoke(kSettingsModule, kSettingsFunction, requests[next]);
    if (!saveState(path, device.state(), error)) return state.SkipWithError(error.c_str());
    next = (next + 1) % requests.size();
  }
}

// The journal lines of the same bulk load, appended with write and fdatasync.
void BM_PlainAppendOfTheSameLines(benchmark::State& state) {
  const auto requests = bulkLoad(static_cast<int>(state.range(0)));
  const Profile profile;
  Device device(profile, freshState(profile));
  std::vector<std::string> lines;
  for (const auto& request : requests) {
    (void)device.invoke(kSettingsModule, kSettingsFunction, request);
    lines.push_back(json{{"sequence", lines.size() + 1}, {"changes", device.takeChanges()}}.dump() + "\n");
  }
  win::testing::TempFolder folder("qv-journal-bench");
  const std::string path = folder.str() + "/plain.journal";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return state.SkipWithError("cannot open the file");
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == 0 && ::ftruncate(fd, 0) != 0) break;
    const std::string& line = lines[next];
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
      state.SkipWithError("cannot write");
      break;
    }
    next = (next + 1) % lines.size();
  }
  ::close(fd);
}

// 10,000 requests: one whole load of the largest, a hundred of the smallest.
constexpr int kRequests = 10000;
BENCHMARK(BM_KeptByJournal)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(kRequests)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppendOfTheSameLines)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(kRequests)
    ->Unit(benchmark::kMicrosecond);
// The state written whole grows with the calendar: 1,000 requests are enough
// to show it (and 10,000 entries would take hours).
BENCHMARK(BM_WrittenWholeEachRequest)->Arg(100)->Arg(1000)->Iterations(1000)->Unit(benchmark::kMicrosecond);

std::string journal(int entries) {
  return "BM_KeptByJournal/" + std::to_string(entries) + "/iterations:" + std::to_string(kRequests);
}
std::string plain(int entries) {
  return "BM_PlainAppendOfTheSameLines/" + std::to_string(entries) +
         "/iterations:" + std::to_string(kRequests);
}
std::string whole(int entries) {
  return "BM_WrittenWholeEachRequest/" + std::to_string(entries) + "/iterations:1000";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::Ratio> ratios;
  for (int entries : {100, 1000, 10000})
    ratios.push_back({journal(entries), plain(entries),
                      "a request kept by the journal, to a plain append of its line, at " +
                          std::to_string(entries) + " entries",
                      false});
  ratios.push_back(
      {journal(10000), journal(100), "a request kept by the journal, 10,000 entries to 100", false});
  ratios.push_back({plain(10000), plain(100), "a plain append, 10,000 entries to 100", false});
  ratios.push_back(
      {whole(1000), whole(100), "a request kept by writing the state whole, 1,000 entries to 100", false});
  ratios.push_back(
      {whole(1000), journal(1000), "writing the state whole, to the journal, at 1,000 entries", false});
  return bench::runWithRatios(argc, argv, std::move(ratios));
}
