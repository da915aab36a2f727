/*
 * Maps a language tag to a numeric identifier by a linear, case-insensitive search of a fixed
 * table; several tags may share one identifier, as en-us and en-gb both give 9.
 */
#include "plugins/directives_language.h"

#include <strings.h>

#include <string>

namespace qvconfig {
namespace {

struct LanguageEntry {
  const char* tag;
  std::uint32_t id;
};
constexpr LanguageEntry kLanguages[] = {
    {"en-us", 9},    {"en-gb", 9},    {"fr", 12}, {"es", 10},      {"de", 7},       {"it", 16},
    {"cs", 5},       {"hu", 14},      {"pl", 21}, {"zh-cn", 2052}, {"zh-tw", 1028}, {"nl-nl", 1043},
    {"pt-br", 1046}, {"pt-pt", 2070}, {"el", 8},  {"tr", 31},      {"ja", 17},
};

}  // namespace

std::uint32_t directivesLanguageFor(std::string_view tag) {
  // Copied so that strcasecmp gets a terminated string.
  const std::string text(tag);
  for (const auto& entry : kLanguages) {
    if (::strcasecmp(entry.tag, text.c_str()) == 0) return entry.id;
  }
  return 0;
}

}  // namespace qvconfig
