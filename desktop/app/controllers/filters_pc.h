// The Filters page's controller: the filter-set blob of slots 18 and 19 and
// the rule editor.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "controllers/page_controller.h"
#include "kvn/filter_blob.h"

namespace qvconfig {

class FiltersPage;

class FiltersPC final : public PageController {
 public:
  using PageController::PageController;

  // getFilters (slot 18) into the page's rule list; the slot's result. A
  // failed load keeps the shown list but marks it as not loaded.
  int load() override;
  // The page's rules as one blob through setFilters (slot 19), when they
  // were loaded or changed: a list that never loaded is not written over the
  // user's rules.
  int apply() override;
  // A changed list the mail server stored counts as loaded from then on.
  void applyStored() override;
  // A set the mail system refused as too large is told with its size and
  // how much of it is too much, counted with the signature where the mail
  // system stores the two in one place; one refused for a text its code
  // page cannot hold names the rule and the field.
  [[nodiscard]] std::u16string applyFailureText() override;
  // What the user is told when commitSettings (slot 7) answered `result`:
  // the signature and the rules together and their excess when the mail
  // system refused them as too large together, else string 2105.
  [[nodiscard]] std::u16string commitFailureText(int result);
  [[nodiscard]] const char* helpTopic() const override { return "dm_QVConfig8.html"; }

  // setFilters (slot 19); also the blob consumer of the apply.
  int setFilters(const std::uint8_t* blob, int length);
  // Runs the rule editor on `rule`; true when the user accepted (the rule then holds the edit).
  bool editFilter(FilterRule& rule, bool isNew);

 private:
  [[nodiscard]] FiltersPage* filtersPage() const;
  // The text telling that `rules` bytes of rules do not fit beside the
  // signature the General page holds; empty when they do fit.
  [[nodiscard]] std::u16string tooLargeText(int rules);
  // The text naming the first rule's field whose text the ANSI code page
  // cannot hold and which the mail system did not hold already; empty when
  // every such text fits.
  [[nodiscard]] std::u16string unheldRuleText();

  // The size of the set the last apply sent when the mail system refused it
  // as too large; 0 otherwise.
  int _tooLargeLength = 0;
  // The last apply's set was refused for a text the mail system's code page
  // cannot hold (the Notes plug-in stores the rules in the ANSI code page).
  bool _textNotHeld = false;
  // The size of the set the plug-in holds as far as this program knows: the
  // one last loaded or sent; -1 when none was.
  int _heldLength = -1;
  // The rules' texts loaded from the mail system that the ANSI code page
  // cannot hold: the plug-in takes them back as it read them.
  std::set<std::u16string, std::less<>> _loadedUnheldTexts;
};

}  // namespace qvconfig
