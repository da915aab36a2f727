// Desktop directives come from the mail system as XML; any text must parse
// to a definite answer, and the version ranges in it must compare cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kvn/directives.h"
#include "kvn/server_log.h"

namespace {
void quiet(int, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kvn::setServerLogSink(&quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);
  kvn::DirectivesImpl directives;
  directives.setLanguage(9);
  directives.parseForVersion(text.data(), text.size(), "4.0.1.12");
  bool permit = false;
  for (int id = 0; id <= 9; ++id) directives.getPermit(id, &permit);
  const char* message = nullptr;
  directives.getUserMessage(0, &message);

  // The same bytes as a range and as a version.
  kvn::DirectivesVersionRange range;
  if (kvn::DirectivesVersionRange::parse(text, range)) {
    const bool inside = range.contains(kvn::DirectivesVersion::parse("4.0.1a"));
    (void)inside;
  }
  kvn::compareVersions(kvn::DirectivesVersion::parse(text), kvn::DirectivesVersion::parse("0x00040001"));
  return 0;
}
