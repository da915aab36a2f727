// Registry speed: reads from the parsed cache, the open-read-close pattern of
// the settings helpers, a change written through to the file, and parsing a
// large hive.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "../platform/win/registry/reg_text.h"
#include "win/registry.h"
#include "win/testing/temp_folder.h"

namespace {

using namespace win;

// A private registry folder for the life of one benchmark.
class TempRegistry {
 public:
  // Points the registry at the private folder through the environment variable before creating the
  // key. It then fills the key with 200 DWORD values, each holding its own index.
  TempRegistry() {
    ::setenv("QV_REGISTRY_DIR", _dir.c_str(), 1);
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    for (DWORD i = 0; i < 200; ++i) {
      // Letter i%26, digit i/26. Examples: i=0 gives "vA0", i=27 gives "vB1", i=199 gives "vR7".
      std::u16string name =
          u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + char16_t(u'0' + i / 26);
      RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
    }
    RegCloseKey(key);
  }
  // Only the variable is unset here; the folder member is destroyed after this body runs.
  ~TempRegistry() { ::unsetenv("QV_REGISTRY_DIR"); }

 private:
  // Must be declared before _dir, which is initialised from it; members are built in declaration
  // order.
  win::testing::TempFolder _temp{"qvregbench"};
  std::string _dir = _temp.str();
};

// The key is opened once outside the loop, so only the read of an already open key is timed.
void BM_QueryOpenKey(benchmark::State& state) {
  TempRegistry registry;
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, KEY_READ, &key);
  for (auto _ : state) {
    DWORD value = 0, size = 4;
    benchmark::DoNotOptimize(
        RegQueryValueExW(key, u"vZ7", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  }
  RegCloseKey(key);
}
BENCHMARK(BM_QueryOpenKey);

// Each iteration pays for the open and the close as well as the read.
void BM_OpenQueryClose(benchmark::State& state) {
  TempRegistry registry;
  for (auto _ : state) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Bench", 0, 0x2001F, &key);
    DWORD value = 0, size = 4;
    benchmark::DoNotOptimize(
        RegQueryValueExA(key, "vA0", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
    RegCloseKey(key);
  }
}
BENCHMARK(BM_OpenQueryClose);

void BM_SetValue(benchmark::State& state) {
  TempRegistry registry;
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Bench", 0, KEY_ALL_ACCESS, &key);
  DWORD n = 0;
  for (auto _ : state) {
    // The value changes on every iteration, so each write stores something new.
    ++n;
    RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4);
  }
  RegCloseKey(key);
}
BENCHMARK(BM_SetValue)->Unit(benchmark::kMicrosecond);

// The tree is built and written to text once, outside the timed loop, so only parseHive is
// measured.
void BM_ParseHive(benchmark::State& state) {
  registry::Key root(u"HKEY_CURRENT_USER");
  for (int k = 0; k < state.range(0); ++k) {
    // Three letters from k: k=0 gives "Kaaa", k=27 gives "Kbba", k=999 gives "Klmb". The names are
    // unique for k below 17576.
    registry::Key& key = root.ensureSubKey(u"Software")
                             .ensureSubKey(u"K" + std::u16string(1, char16_t(u'a' + k % 26)) +
                                           char16_t(u'a' + k / 26 % 26) + char16_t(u'a' + k / 676));
    // Raw little-endian bytes: the string "x" in UTF-16 with its terminator, and the DWORD 1.
    key.setValue(u"Name", REG_SZ, {'x', 0, 0, 0});
    key.setValue(u"Count", REG_DWORD, {1, 0, 0, 0});
  }
  std::string text = registry::writeHive(root, "HKEY_CURRENT_USER");
  for (auto _ : state) {
    auto parsed = registry::parseHive(text, "HKEY_CURRENT_USER");
    benchmark::DoNotOptimize(parsed.root.get());
  }
  // Counts the hive text parsed per iteration, so the report shows parse throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHive)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
