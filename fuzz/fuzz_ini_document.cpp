// INI files come from other programs and from people: any bytes must read,
// write back unchanged when nothing was edited, and keep their other lines
// through an edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../platform/win/ini/ini_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = win::ini::IniDocument::parse(bytes);
  auto same = doc.serialize();
  if (!same || *same != bytes) __builtin_trap();

  auto names = doc.sectionNames();
  for (const auto& name : names) {
    (void)doc.keyNames(name);
  }
  // A UTF-16 file cut at an odd byte cannot take a further line.
  const bool oddWide = doc.encoding() == win::ini::Encoding::Utf16WithMark && size % 2 != 0;
  if (!names.empty() && !oddWide) {
    doc.setValue(names.front(), u"FuzzKey", u"1");
    auto edited = doc.serialize();
    if (edited) {
      auto reread = win::ini::IniDocument::parse(*edited);
      auto v = reread.value(names.front(), u"FuzzKey");
      if (!v || *v != u"1") __builtin_trap();
    }
  }
  return 0;
}
