#include "controllers/filters_pc.h"

#include "controllers/application_controller.h"
#include "controllers/server_callbacks.h"
#include "dialogs/filter_properties_dialog.h"
#include "pages/ansi_text.h"
#include "pages/filters_page.h"
#include "pages/general_page.h"

namespace qvconfig {
namespace {

int sendBlob(void* controller, const std::uint8_t* blob, int length) {
  return static_cast<FiltersPC*>(controller)->setFilters(blob, length);
}

// A load's rules for the page, the size of the set they came in and the
// texts among them the ANSI code page cannot hold.
struct LoadedFilterSet {
  FiltersPage* page = nullptr;
  std::set<std::u16string, std::less<>>* unheldTexts = nullptr;
  int length = -1;
};

// A FilterRecordCallback: keeps the rule's texts the ANSI code page cannot hold.
int keepUnheldTexts(void* context, std::uint8_t, const char16_t* name, int nameLength, const char16_t* from,
                    int fromLength, const char16_t* sendTo, int sendToLength, const char16_t* subject,
                    int subjectLength, const char16_t* body, int bodyLength, std::uint32_t, std::int32_t,
                    std::int32_t, std::int32_t) {
  auto* texts = static_cast<std::set<std::u16string, std::less<>>*>(context);
  const std::pair<const char16_t*, int> fields[] = {{name, nameLength},
                                                    {from, fromLength},
                                                    {sendTo, sendToLength},
                                                    {subject, subjectLength},
                                                    {body, bodyLength}};
  for (const auto& [text, length] : fields) {
    const std::u16string_view view(text, text == nullptr ? 0 : static_cast<std::size_t>(length));
    if (!heldByAnsiCodePage(view)) texts->emplace(view);
  }
  return 0;
}

int takeLoadedFilterSet(void* context, const std::uint8_t* blob, int length) {
  auto* loaded = static_cast<LoadedFilterSet*>(context);
  const int result = filtersBlobCallback(loaded->page, blob, length);
  if (result == 0) {
    loaded->length = length;
    bool forwardByDefault = false;
    (void)readFilterBlob(blob, length, &keepUnheldTexts, loaded->unheldTexts, &forwardByDefault);
  }
  return result;
}

}  // namespace

FiltersPage* FiltersPC::filtersPage() const { return static_cast<FiltersPage*>(page()); }

int FiltersPC::load() {
  FiltersPage* filters = filtersPage();
  if (filters == nullptr) return -1;
  LoadedFilterSet loaded{filters, &_loadedUnheldTexts};
  const int result = application().callSlot(server().getFilters, "getFilters", &takeLoadedFilterSet,
                                            static_cast<void*>(&loaded));
  _heldLength = result == 0 ? loaded.length : -1;
  if (result != 0) filters->setLoaded(false);
  filters->updateButtons();
  return result;
}

int FiltersPC::apply() {
  FiltersPage* filters = filtersPage();
  _tooLargeLength = 0;
  if (filters == nullptr || (!filters->loaded() && !isModified())) return 0;
  const int result = buildFilterBlob(&FiltersPage::enumerateRules, filters, &sendBlob, this);
  filters->updateButtons();
  return result;
}

void FiltersPC::applyStored() {
  // A changed list was sent and is now the one the mail server holds: later
  // applies send it. A list that never loaded and was not changed was not
  // sent, and still must not be.
  if (filtersPage() != nullptr && isModified()) filtersPage()->setLoaded(true);
  PageController::applyStored();
}

std::u16string FiltersPC::tooLargeText(int rules) {
  // The Notes plug-in counts the signature as it holds it: the bytes of the
  // text the General page sends (ANSI code page, no terminator), whether
  // this apply sent it or it is the one loaded.
  const auto* general = static_cast<const GeneralPage*>(application().generalPC().page());
  const int signature = general == nullptr ? 0 : static_cast<int>(general->getSignature().size());
  // The set alone must stay below the capacity; with the signature the two
  // may fill it. Removing the excess told lets both through.
  const int together = rules + signature;
  const int aloneExcess = rules - (kvn::kNotesFilterSetCapacity - 1);
  const int togetherExcess = together - kvn::kNotesFilterSetCapacity;
  if (aloneExcess <= 0 && togetherExcess <= 0) return {};
  if (signature == 0) return application().formatString(2328, rules, aloneExcess);
  return application().formatString(2329, together, togetherExcess);
}

std::u16string FiltersPC::unheldRuleText() {
  const FiltersPage* filters = filtersPage();
  if (filters == nullptr) return {};
  constexpr int kRuleNameLabel = 2702;
  // A text loaded from the mail system is taken back as the mail system holds it.
  auto refused = [this](std::u16string_view text) {
    return !heldByAnsiCodePage(text) && !_loadedUnheldTexts.contains(text);
  };
  for (const FilterRule& rule : filters->rules()) {
    if (refused(rule.name))
      return withFieldName(getString(kTextNotHeld), fieldName(getString(kRuleNameLabel)));
    const std::pair<const std::optional<std::u16string>*, int> fields[] = {{&rule.fromAddresses, 2704},
                                                                           {&rule.sendToAddresses, 2706},
                                                                           {&rule.subjectText, 2708},
                                                                           {&rule.bodyText, 2709}};
    for (const auto& [text, label] : fields) {
      if (*text && refused(**text))
        return withFieldName(getString(kTextNotHeld), fieldName(getString(label)) + u" (" + rule.name + u")");
    }
  }
  return {};
}

std::u16string FiltersPC::applyFailureText() {
  std::u16string text;
  if (_textNotHeld) text = unheldRuleText();
  if (text.empty() && _tooLargeLength != 0) text = tooLargeText(_tooLargeLength);
  return text.empty() ? PageController::applyFailureText() : text;
}

std::u16string FiltersPC::commitFailureText(int result) {
  // The answer names no size: the excess is counted from what this program
  // sent or loaded, and where that fits the general text is the honest one.
  std::u16string text;
  if (result == kvn::kSignatureWithFilterSetTooLarge && _heldLength >= 0) text = tooLargeText(_heldLength);
  return text.empty() ? getString(2105) : text;
}

int FiltersPC::setFilters(const std::uint8_t* blob, int length) {
  const int result = application().callSlot(server().setFilters, "setFilters", blob, length);
  // The answer names no size: only a set over the size the Notes plug-in
  // stores is called too large, so that the excess told is the real one.
  _tooLargeLength = result == kvn::kFilterSetTooLarge && length >= kvn::kNotesFilterSetCapacity ? length : 0;
  _textNotHeld = result == kvn::kFilterTextNotHeld;
  if (result == 0) _heldLength = length;
  return result;
}

bool FiltersPC::editFilter(FilterRule& rule, bool isNew) {
  ApplicationController& app = application();
  FilterPropertiesDialog dialog(app, rule, isNew, server().pickFilterAddressesFirst,
                                server().pickFilterAddressesSecond);
  return dialog.runModal(app.mainWindow()) == ui::IDOK;
}

}  // namespace qvconfig
