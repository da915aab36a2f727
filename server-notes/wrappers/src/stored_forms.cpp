#include "qvnotes/stored_forms.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "kvn/text_convert.h"
#include "qvnotes/lmbcs_text.h"

namespace qvnotes {

namespace {

// Plain ASCII (LMBCS group bytes are below 0x20, other characters' bytes
// at 0x80 and above) reads the same in every code page and has one form.
bool plainAsciiLmbcs(const char* lmbcs, std::size_t length) {
  return std::all_of(lmbcs, lmbcs + length,
                     [](char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r'; });
}

struct StoredForms {
  std::mutex lock;
  std::map<std::u16string, std::string, std::less<>> forms;
};

StoredForms& keptForms() {
  static StoredForms forms;
  return forms;
}

}  // namespace

ShownText shownText(const char* lmbcs, std::size_t length) {
  ShownText shown;
  if (lmbcs == nullptr || length == 0) return shown;
  TranslateToNative(lmbcs, static_cast<int>(length), &shown.native);
  if (plainAsciiLmbcs(lmbcs, length)) return shown;
  std::u16string wide;
  lmbcsToWide(lmbcs, static_cast<int>(length), &wide);
  std::string native;
  shown.whole = kvn::wideToMultiByteExactly(wide.data(), static_cast<int>(wide.size()), native, 0);
  return shown;
}

std::u16string wholeText(const char* lmbcs, std::size_t length) {
  std::u16string wide;
  if (lmbcs == nullptr || length == 0) return wide;
  lmbcsToWide(lmbcs, static_cast<int>(length), &wide);
  if (!plainAsciiLmbcs(lmbcs, length) && !wide.empty()) {
    StoredForms& forms = keptForms();
    const std::lock_guard<std::mutex> hold(forms.lock);
    // The first form read stays: any of them is the text.
    forms.forms.emplace(wide, std::string(lmbcs, length));
  }
  return wide;
}

std::optional<std::string> storedForm(std::u16string_view text) {
  StoredForms& forms = keptForms();
  const std::lock_guard<std::mutex> hold(forms.lock);
  const auto found = forms.forms.find(text);
  if (found == forms.forms.end()) return std::nullopt;
  return found->second;
}

void forgetStoredForms() {
  StoredForms& forms = keptForms();
  const std::lock_guard<std::mutex> hold(forms.lock);
  forms.forms.clear();
}

}  // namespace qvnotes
