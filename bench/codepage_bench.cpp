// Whole-text conversions between UTF-16 and the ANSI code page, in both code
// pages a locale gives (1252, and 65001 in a UTF-8 locale): a text of 30,000
// characters and one of 3,000 (the growth per 10x), mostly ASCII (English
// with a rare accent) or international (accented Latin, CJK, a character
// outside the Basic Multilingual Plane). The anchor: a memcpy of the UTF-16
// text. In 1252 the characters it lacks become '?', so its narrow text is
// shorter; the ratio of 65001 to 1252 is still the one a user of each pays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "win/codepage.h"

namespace {

constexpr std::int64_t kSizes[] = {3000, 30000};

struct Mix {
  const char* name;
  const char16_t* pattern;
};
constexpr Mix kMixes[] = {
    {"mostly-ascii",
     u"Meeting notes: the quarterly review moved to Thursday at 10:30 in room 4; please bring the "
     u"draft and the figures. Lunch at the caf\u00E9 afterwards. "},
    {"international",
     u"Gr\u00FC\u00DFe aus K\u00F6ln \u2014 \u00DCbermorgen um 10:30 im B\u00FCro. "
     u"\u4F1A\u8B70\u306F\u6728\u66DC\u65E5\u306E\u5348\u524D\u5341\u6642\u534A\u306B\u5909\u66F4\u3002 "
     u"\u00C7a co\u00FBte 12 \u20AC \U0001F600. "},
};

std::u16string textOf(const Mix& mix, std::int64_t chars) {
  std::u16string text;
  while (static_cast<std::int64_t>(text.size()) < chars) text += mix.pattern;
  text.resize(static_cast<std::size_t>(chars));
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'.';
  return text;
}

void toAnsi(benchmark::State& state, const Mix* mix) {
  const auto codePage = static_cast<win::UINT>(state.range(0));
  const std::u16string text = textOf(*mix, state.range(1));
  for (auto _ : state) {
    std::optional<std::string> narrow = win::ToNarrow(text, codePage);
    benchmark::DoNotOptimize(narrow);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void toWide(benchmark::State& state, const Mix* mix) {
  const auto codePage = static_cast<win::UINT>(state.range(0));
  const std::string narrow = *win::ToNarrow(textOf(*mix, state.range(1)), codePage);
  for (auto _ : state) {
    std::optional<std::u16string> wide = win::ToWide(narrow, codePage);
    benchmark::DoNotOptimize(wide);
  }
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

// The anchor: the UTF-16 text copied into memory already there.
void copyText(benchmark::State& state, const Mix* mix) {
  const std::u16string text = textOf(*mix, state.range(0));
  std::vector<char16_t> out(text.size());
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size() * sizeof(char16_t));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The names Google Benchmark prints for these settings.
std::string convertName(const char* direction, const Mix& mix, const char* cp, std::int64_t chars) {
  return std::string("BM_") + direction + "/" + mix.name + "/cp:" + cp + "/chars:" + std::to_string(chars);
}
std::string copyName(const Mix& mix, std::int64_t chars) {
  return std::string("BM_Memcpy/") + mix.name + "/chars:" + std::to_string(chars);
}

void registerBenchmarks() {
  for (const Mix& mix : kMixes) {
    for (const char* direction : {"ToAnsi", "ToWide"}) {
      benchmark::RegisterBenchmark((std::string("BM_") + direction + "/" + mix.name).c_str(),
                                   direction[2] == 'A' ? toAnsi : toWide, &mix)
          ->ArgNames({"cp", "chars"})
          ->ArgsProduct({{1252, 65001}, {kSizes[0], kSizes[1]}});
    }
    benchmark::RegisterBenchmark((std::string("BM_Memcpy/") + mix.name).c_str(), copyText, &mix)
        ->ArgName("chars")
        ->Arg(kSizes[0])
        ->Arg(kSizes[1]);
  }
}

// 65001 to 1252 (at least 1x), each to the copy, and the growth per 10x.
std::vector<bench::Ratio> ratios() {
  std::vector<bench::Ratio> out;
  const std::int64_t large = kSizes[1];
  for (const Mix& mix : kMixes) {
    for (const char* direction : {"ToAnsi", "ToWide"}) {
      out.push_back({convertName(direction, mix, "65001", large), convertName(direction, mix, "1252", large),
                     std::string(direction) + " speed in 65001 to 1252, " + mix.name + " (goal >= 1x)"});
      for (const char* cp : {"1252", "65001"}) {
        out.push_back(
            {convertName(direction, mix, cp, large), copyName(mix, large),
             std::string(direction) + " cost in " + cp + " to a memcpy of the UTF-16 text, " + mix.name,
             false});
        out.push_back(
            {convertName(direction, mix, cp, large), convertName(direction, mix, cp, kSizes[0]),
             std::string(direction) + " growth from 3,000 to 30,000 characters in " + cp + ", " + mix.name,
             false});
      }
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  return bench::runWithRatios(argc, argv, ratios());
}
