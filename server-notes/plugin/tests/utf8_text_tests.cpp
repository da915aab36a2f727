// The plug-in as most users run it, in a UTF-8 locale: a Western accented
// letter is one LMBCS byte and two native bytes. The plug-in takes its ANSI
// code page from the environment when it first converts a text, so this
// program sets QV_ANSI_CODEPAGE before the plug-in is loaded and runs in
// UTF-8 throughout.
#include <cstdlib>
#include <string>
#include <vector>

#include "kvn/filter_blob.h"
#include "notes/runtime.h"
#include "plugin_fixture.h"
#include "qvnotes/lmbcs_text.h"
#include "win/utf.h"

namespace qvnotes::test {
namespace {

struct TextRule {
  std::u16string name;
  std::u16string subject;
  std::u16string body;
};

int enumerateTextRules(void* context, qvconfig::FilterRecordCallback add, void* cursor,
                       bool* forwardByDefault) {
  *forwardByDefault = true;
  for (const TextRule& r : *static_cast<std::vector<TextRule>*>(context)) {
    qvconfig::FilterRule rule;
    rule.status = true;
    if (int code = rule.set(r.name.c_str(), static_cast<int>(r.name.size()), nullptr, 0, nullptr, 0,
                            r.subject.c_str(), static_cast<int>(r.subject.size()), r.body.c_str(),
                            static_cast<int>(r.body.size()), 0, 0, 0, 3);
        code != 0) {
      return code;
    }
    if (int code = rule.deliver(add, cursor); code != 0) return code;
  }
  return 0;
}

std::vector<std::uint8_t> blobOfTextRules(std::vector<TextRule> rules) {
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(qvconfig::buildFilterBlob(&enumerateTextRules, &rules, &collectBlob, &blob), 0);
  return blob;
}

int collectTextRule(void* ctx, std::uint8_t, const char16_t* name, int nameLength, const char16_t*, int,
                    const char16_t*, int, const char16_t* subject, int subjectLength, const char16_t* body,
                    int bodyLength, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {
  static_cast<std::vector<TextRule>*>(ctx)->push_back({std::u16string(name, nameLength),
                                                       std::u16string(subject, subjectLength),
                                                       std::u16string(body, bodyLength)});
  return 0;
}

std::vector<TextRule> rulesOf(const std::vector<std::uint8_t>& blob) {
  std::vector<TextRule> rules;
  bool forward = false;
  EXPECT_EQ(qvconfig::readFilterBlob(blob.data(), static_cast<std::int32_t>(blob.size()), &collectTextRule,
                                     &rules, &forward),
            0);
  return rules;
}

class Utf8PluginTest : public PluginFixture {
 protected:
  void SetUp() override {
    ::setenv("QV_ANSI_CODEPAGE", "65001", 1);
    PluginFixture::SetUp();
  }

  // The LMBCS form of a UTF-8 text, made by this program's own runtime: what
  // the document must hold.
  static std::string lmbcsOf(const std::string& utf8) {
    std::string lmbcs;
    if (notes::NotesInitExtended(0, nullptr) != notes::NOERROR) return "<no runtime>";
    const std::u16string wide = win::utf::fromUtf8(utf8);
    wideToLMBCS(wide.c_str(), static_cast<int>(wide.size()), &lmbcs);
    notes::NotesTerm();
    return lmbcs;
  }

  std::string signature() {
    std::vector<std::string> texts;
    bool policy = false;
    EXPECT_EQ(table().getAutoSignature(&collectText, &texts, &policy), 0);
    return texts.empty() ? "<none>" : texts[0];
  }
};

// Stored, read back whole by a new session, and stored again whole by the
// next Apply, which hands back what was read: the signature as shown with an
// edit at its end, the filter set with an unrelated rule added.
TEST_F(Utf8PluginTest, DenseAccentsSurviveANewSessionAndTheNextApply) {
  beginSession();
  const std::string kSignature = "Geschäftsführer, Müller & Söhne, Köln";
  const TextRule kRule{u"Directeur général, Société Générale", u"Société Générale",
                       u"Größe, déjà vu, façade, naïve"};
  ASSERT_EQ(table().setAutoSignature(kSignature.c_str()), 0);
  const std::vector<std::uint8_t> blob = blobOfTextRules({kRule});
  ASSERT_EQ(table().setFilters(blob.data(), static_cast<int>(blob.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  EXPECT_EQ(documentText("Signature"), lmbcsOf(kSignature));
  const std::vector<std::string> storedNames = documentEntries("FilterNames");
  const std::vector<std::string> storedBodies = documentEntries("FilterBodies");
  ASSERT_EQ(storedBodies.size(), 1u);
  EXPECT_EQ(storedNames, std::vector<std::string>{lmbcsOf(win::utf::toUtf8(kRule.name))});
  EXPECT_EQ(storedBodies[0], lmbcsOf(win::utf::toUtf8(kRule.body)));

  reopen();
  const std::string shown = signature();
  EXPECT_EQ(shown, kSignature);
  std::vector<TextRule> rules = rulesOf(filters());
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, kRule.name);
  EXPECT_EQ(rules[0].subject, kRule.subject);
  EXPECT_EQ(rules[0].body, kRule.body);

  ASSERT_EQ(table().setAutoSignature((shown + " GmbH").c_str()), 0);
  rules.push_back({u"Budget", u"Budget", u""});
  const std::vector<std::uint8_t> more = blobOfTextRules(rules);
  ASSERT_EQ(table().setFilters(more.data(), static_cast<int>(more.size())), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  EXPECT_EQ(documentText("Signature"), lmbcsOf(kSignature + " GmbH"));
  const std::vector<std::string> names = documentEntries("FilterNames");
  const std::vector<std::string> bodies = documentEntries("FilterBodies");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(names[0], storedNames[0]);
  EXPECT_EQ(bodies[0], storedBodies[0]);
}

}  // namespace
}  // namespace qvnotes::test
