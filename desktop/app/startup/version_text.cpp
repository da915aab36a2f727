/*
 * Puts the label before the four 16-bit parts of the fixed file version, the high half of each
 * word first. Any failed read of the version block gives empty text.
 */
#include "startup/version_text.h"

#include <vector>

#include "win/version.h"

namespace qvconfig {
namespace {

std::u16string number(unsigned value) {
  const std::string digits = std::to_string(value);
  // The digits are ASCII, so widening each char gives the same text in UTF-16.
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string buildVersionText(const std::string& programPath, const std::u16string& label,
                                const std::u16string& debugWord) {
  win::DWORD handle = 0;
  const win::DWORD size = win::GetFileVersionInfoSizeA(programPath.c_str(), &handle);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!win::GetFileVersionInfoA(programPath.c_str(), handle, size, block.data())) return {};
  void* value = nullptr;
  win::UINT length = 0;
  // The root query returns the fixed info; a size other than the struct's is treated as
  // unreadable.
  if (!win::VerQueryValueA(block.data(), "\\", &value, &length) || value == nullptr ||
      length != sizeof(win::VS_FIXEDFILEINFO)) {
    return {};
  }
  const auto& info = *static_cast<const win::VS_FIXEDFILEINFO*>(value);
  std::u16string text = label + u" " + number(info.dwFileVersionMS >> 16) + u"." +
                        number(info.dwFileVersionMS & 0xFFFFu) + u"." + number(info.dwFileVersionLS >> 16) +
                        u"." + number(info.dwFileVersionLS & 0xFFFFu);
  if ((info.dwFileFlags & win::VS_FF_DEBUG) != 0) text += u" (" + debugWord + u")";
  return text;
}

}  // namespace qvconfig
