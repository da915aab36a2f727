// A filter set larger than the Notes plug-in stores (QVServerNotes.dll as
// "QVServer.dll", on the demo's Notes data): the Apply says so and by how
// much, the other pages' changes stay pending, and the Apply goes through
// once the set fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "filter_fixture.h"
#include "notes/fixture.h"
#include "pages/filters_page.h"
#include "pages/general_page.h"
#include "ui/user_input.h"
#include "win/codepage.h"
#include "win/testing/ansi_code_page.h"

namespace qvtest {
namespace {

using namespace qvconfig;

// The largest set the Notes plug-in stores.
constexpr int kLargestStoredSet = 30719;

// A set of rules whose blob is exactly `size` bytes.
RuleSet ruleSetOfSize(std::size_t size) {
  RuleSet set;
  const std::u16string subject(900, u's');
  std::u16string name;
  for (int i = 0; blobOf(set).size() + 1000 <= size; ++i) {
    name = u"Rule " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
           std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    set.rules.push_back(rule(name, subject));
  }
  const std::size_t missing = size - blobOf(set).size();
  set.rules.back() = rule(name, std::u16string(subject.size() + missing, u's'));
  EXPECT_EQ(blobOf(set).size(), size);
  return set;
}

std::vector<std::u16string> namesOf(const RuleSet& set) {
  std::vector<std::u16string> names;
  names.reserve(set.rules.size());
  for (const FilterRule& r : set.rules) names.push_back(r.name);
  return names;
}

// A text item of the Account document as stored; nullopt when absent.
std::optional<std::string> storedAccountItem(const std::string& data, const std::string& name) {
  std::string text;
  std::string error;
  if (!notes::fixture::dumpDataFolder(data, &text, &error)) {
    ADD_FAILURE() << error;
    return std::nullopt;
  }
  const nlohmann::json all = nlohmann::json::parse(text);
  for (const nlohmann::json& database : all.value("databases", nlohmann::json::array())) {
    if (database.value("path", "") != "qvh\\quorvelprofiles.nsf") continue;
    for (const nlohmann::json& note : database.value("notes", nlohmann::json::array())) {
      std::optional<std::string> found;
      bool account = false;
      for (const nlohmann::json& item : note.value("items", nlohmann::json::array())) {
        if (item.value("name", "") == "Form") account = item.value("value", nlohmann::json()) == "Account";
        if (item.value("name", "") == name && item["value"].is_string()) found = item["value"];
      }
      if (account) return found;
    }
  }
  ADD_FAILURE() << "no Account document";
  return std::nullopt;
}

struct SetSizeCase {
  const char* name;
  int size;                   // of the set that is too large
  const char16_t* signature;  // typed beside it
  const char16_t* told;       // what the box says of the size
};
void PrintTo(const SetSizeCase& c, std::ostream* os) { *os << c.name; }

class NotesFilterSetFixture : public AppTest {
 protected:
  NotesFilterSetFixture() : AppTest(LinkModule::Test, false) {
    _folder.addBuilt(QVSERVERNOTES_PATH, "QVServer.dll");
    _data = seedNotesDemo({});
  }
  ~NotesFilterSetFixture() override { ::unsetenv("QV_NOTES_DATA"); }

  void writeSet(const std::string& path, const RuleSet& set) {
    const FilterBytes blob = blobOf(set);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  }
  void importSet(ui::Dialog& main, const std::string& path) {
    ASSERT_TRUE(ui::input::selectPage(main, kFiltersTab));
    _driver.answerFile(std::u16string(path.begin(), path.end()));
    ASSERT_TRUE(ui::input::click(main, kIdFilterImport));
  }
  std::vector<std::u16string> shownRules() {
    ui::ListView& list = controller().filtersPC().page()->listView(kIdFilterList);
    std::vector<std::u16string> names;
    names.reserve(static_cast<std::size_t>(list.itemCount()));
    for (int row = 0; row < list.itemCount(); ++row) names.push_back(list.itemText(row, 0));
    return names;
  }

  std::string _data;
};

class NotesFilterSetSize : public NotesFilterSetFixture, public ::testing::WithParamInterface<SetSizeCase> {};

// The user changes the signature and imports a set too large for the mail
// system: the Apply names the set's size and how much of it is too much
// (the set's own excess when the signature is empty, else the two's
// together), stores nothing, and keeps both changes pending. With a set
// smaller by just that much (the largest the plug-in stores), the next Apply
// stores both.
TEST_P(NotesFilterSetSize, IsToldWithItsExcessAndTheApplyGoesThroughOnceItFits) {
  const SetSizeCase& c = GetParam();
  const RuleSet fitting = ruleSetOfSize(kLargestStoredSet);
  writeSet(_folder.path() + "large.kfi", ruleSetOfSize(static_cast<std::size_t>(c.size)));
  writeSet(_folder.path() + "fits.kfi", fitting);
  const std::optional<std::string> signatureBefore = storedAccountItem(_data, "Signature");
  bool pendingAfterFailure = false;
  bool signatureModified = false;
  bool filtersModified = false;
  std::optional<std::string> signatureAfterFailure;
  bool pendingAfterFit = true;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              ASSERT_TRUE(ui::input::selectPage(main, kGeneralTab));
              ASSERT_TRUE(ui::input::type(main, kIdSignature, c.signature));
              importSet(main, _folder.path() + "large.kfi");
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              pendingAfterFailure = main.control(kIdApply).isEnabled() && controller().settingsChanged();
              signatureModified = controller().generalPC().page()->isModified();
              filtersModified = controller().filtersPC().page()->isModified();
              signatureAfterFailure = storedAccountItem(_data, "Signature");

              importSet(main, _folder.path() + "fits.kfi");
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              pendingAfterFit = main.control(kIdApply).isEnabled();
            }),
            0);
  const std::u16string signature = c.signature;
  const int together = c.size + static_cast<int>(signature.size());
  const std::u16string told =
      signature.empty() ? controller().formatString(2328, c.size, c.size - kLargestStoredSet)
                        : controller().formatString(2329, together, together - kvn::kNotesFilterSetCapacity);
  EXPECT_EQ(boxTexts(), std::vector<std::u16string>{told});
  EXPECT_NE(told.find(c.told), std::u16string::npos) << std::string(told.begin(), told.end());
  EXPECT_TRUE(logged("LM_1052\tApplying settings failed for component filters.  Error code: 10"));
  EXPECT_TRUE(pendingAfterFailure);
  EXPECT_TRUE(signatureModified);
  EXPECT_TRUE(filtersModified);
  EXPECT_EQ(signatureAfterFailure, signatureBefore);
  EXPECT_FALSE(pendingAfterFit);
  EXPECT_EQ(storedAccountItem(_data, "Signature").value_or(""),
            std::string(signature.begin(), signature.end()));

  // The next session shows the stored set.
  _app = std::make_unique<DesktopApp>(options());
  std::vector<std::u16string> shownNext;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              EXPECT_TRUE(ui::input::selectPage(main, kFiltersTab));
              shownNext = shownRules();
            }),
            0);
  EXPECT_EQ(shownNext, namesOf(fitting));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NotesFilterSetSize,
    // The signature "M" takes the one byte the set alone may not.
    ::testing::Values(SetSizeCase{"OneByteTooMany", kLargestStoredSet + 1, u"M",
                                  u"they take 30721 bytes, 1 more than"},
                      SetSizeCase{"TenThousandBytesTooMany", kLargestStoredSet + 10000, u"M",
                                  u"they take 40720 bytes, 10000 more than"},
                      SetSizeCase{"OneByteTooManyAlone", kLargestStoredSet + 1, u"",
                                  u"too large for the mail system: they take 30720 bytes, 1 more than"}),
    [](const auto& info) { return std::string(info.param.name); });

// Which of the two the user shortens by the excess told.
enum class Shorten { Rules, Signature };

struct TogetherCase {
  const char* name;
  int rules;      // bytes of the set imported; 0: the set as loaded stays
  int signature;  // bytes of the signature typed; with the loaded set: bytes past what it leaves
  Shorten shorten;
  bool setStoredFirst;  // the set is stored by an Apply of its own before the signature is typed
};
void PrintTo(const TogetherCase& c, std::ostream* os) { *os << c.name; }

// A signature of `bytes` bytes as the Notes plug-in holds it: "é" is one
// byte in the ANSI code page (Windows-1252) and two in the Account
// document's LMBCS, so only the held count gives an excess that is exact.
std::u16string signatureOfSize(int bytes) {
  std::u16string text = u"Regards, ";
  text.resize(static_cast<std::size_t>(bytes), u'\u00e9');
  return text;
}

int collectSetLength(void* length, const std::uint8_t* /*blob*/, int size) {
  *static_cast<int*>(length) = size;
  return 0;
}

class NotesSignatureWithFilterSet : public NotesFilterSetFixture,
                                    public ::testing::WithParamInterface<TogetherCase> {
 protected:
  // The size of the set the plug-in holds.
  int heldSetLength() {
    int length = -1;
    EXPECT_EQ(controller().callSlot(controller().serverTable().getFilters, "getFilters", &collectSetLength,
                                    static_cast<void*>(&length)),
              0);
    return length;
  }

 private:
  // "é" one byte, as the sizes above count it: Windows-1252 in any locale,
  // pinned before the plug-in is loaded (it takes its code page then).
  const win::testing::AnsiCodePagePin _windows1252;
};

// The Notes plug-in stores the signature and the rules in one place of
// 30720 bytes: an Apply whose two together do not fit names their size and
// the excess, stores nothing and keeps the changes pending; shortening
// either by exactly that excess lets the next Apply store both. The set
// counted is the one the mail system holds: loaded, sent, or stored earlier.
TEST_P(NotesSignatureWithFilterSet, IsToldTogetherAndRemovingTheExcessLetsTheApplyThrough) {
  const TogetherCase& c = GetParam();
  const std::string large = _folder.path() + "large.kfi";
  const std::string shortened = _folder.path() + "shortened.kfi";
  if (c.rules > 0) writeSet(large, ruleSetOfSize(static_cast<std::size_t>(c.rules)));
  const std::optional<std::string> signatureBefore = storedAccountItem(_data, "Signature");
  int together = 0;
  std::u16string signature;
  std::vector<std::u16string> boxesAfterFailure;
  bool pendingAfterFailure = false;
  std::optional<std::string> signatureAfterFailure;
  bool pendingAfterFix = true;
  EXPECT_EQ(runApp([&](ui::Dialog& main) {
              ASSERT_TRUE(controller().sessionOpen());
              const int rules = c.rules > 0 ? c.rules : heldSetLength();
              ASSERT_GT(rules, 0);
              const int signatureBytes =
                  c.rules > 0 ? c.signature : kvn::kNotesFilterSetCapacity - rules + c.signature;
              together = rules + signatureBytes;
              const int excess = together - kvn::kNotesFilterSetCapacity;
              signature = signatureOfSize(signatureBytes);
              if (c.rules > 0) importSet(main, large);
              if (c.setStoredFirst) {
                EXPECT_TRUE(ui::input::click(main, kIdApply));
                ASSERT_TRUE(boxTexts().empty());
              }
              ASSERT_TRUE(ui::input::selectPage(main, kGeneralTab));
              ASSERT_TRUE(ui::input::type(main, kIdSignature, signature));
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              boxesAfterFailure = boxTexts();
              pendingAfterFailure = main.control(kIdApply).isEnabled() && controller().settingsChanged();
              signatureAfterFailure = storedAccountItem(_data, "Signature");

              if (c.shorten == Shorten::Rules) {
                writeSet(shortened, ruleSetOfSize(static_cast<std::size_t>(rules - excess)));
                importSet(main, shortened);
              } else {
                signature.resize(signature.size() - static_cast<std::size_t>(excess));
                ASSERT_TRUE(ui::input::selectPage(main, kGeneralTab));
                ASSERT_TRUE(ui::input::type(main, kIdSignature, signature));
              }
              EXPECT_TRUE(ui::input::click(main, kIdApply));
              pendingAfterFix = main.control(kIdApply).isEnabled();
            }),
            0);
  EXPECT_EQ(boxesAfterFailure, std::vector<std::u16string>{controller().formatString(
                                   2329, together, together - kvn::kNotesFilterSetCapacity)});
  EXPECT_TRUE(pendingAfterFailure);
  EXPECT_EQ(signatureAfterFailure, signatureBefore);
  EXPECT_EQ(boxTexts().size(), 1u);
  EXPECT_FALSE(pendingAfterFix);
  EXPECT_EQ(storedAccountItem(_data, "Signature"), win::ToNarrow(signature, win::CP_UTF8));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotesSignatureWithFilterSet,
    ::testing::Values(TogetherCase{"SetTooLargeAloneBesideASignature", 31500, 100, Shorten::Rules, false},
                      TogetherCase{"TogetherTooLargeTheRulesShortened", 29000, 2000, Shorten::Rules, false},
                      TogetherCase{"TogetherTooLargeTheSignatureShortened", 29000, 2000, Shorten::Signature,
                                   false},
                      TogetherCase{"StoredSetThenALongSignature", 29000, 2000, Shorten::Signature, true},
                      TogetherCase{"LoadedSmallSetWithALongSignature", 0, 5, Shorten::Signature, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
