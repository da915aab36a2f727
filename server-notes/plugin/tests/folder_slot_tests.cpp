#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace qvnotes::test {
namespace {

struct Seen {
  std::u16string name;
  int state;
  int kind;
  kvn::FolderNode* node;
};
int collectFolder(void* ctx, const char16_t* name, int state, int kind, kvn::FolderNode* node) {
  static_cast<std::vector<Seen>*>(ctx)->push_back({name, state, kind, node});
  return 0;
}
int stopAtFirst(void*, const char16_t*, int, int, kvn::FolderNode*) { return 42; }

class FolderSlotTest : public PluginFixture {
 protected:
  // The seeded data folder plus folders in the mail file and the sync
  // database's folder view and user information document.
  void beginWithFolders() {
    std::string json = sessionFixtureJson(accountItems(kUser, ""));
    auto replace = [&json](const std::string& from, const std::string& to) {
      std::size_t at = json.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      json.replace(at, from.size(), to);
    };
    replace(
        R"j("title": "Jane Doe"})j",
        R"j("title": "Jane Doe", "views": [{"title": "($Inbox)", "flags": "F"}, {"title": "($Sent)", "flags": "F"},
                                              {"title": "Projects", "flags": "F"}]})j");
    replace(R"j("views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""}])j",
            R"j("views": [{"title": "vUserInfo", "selection": "Form = \"fUserInfo\""},
                        {"title": "vMailFolders", "selection": "Form = \"fMailFolder\"",
                         "columns": ["FolderID", "FolderName", "FolderType", "FolderAttributes", "FolderRedirect"]}],
               "notes": [{"items": [{"name": "Form", "type": "text", "value": "fUserInfo"},
                                    {"name": "UserName", "type": "text", "value": "CN=Jane Doe/O=Acme"}]}])j");
    replace(R"j("OTAFolderManagementServerSupport", "type": "number", "value": 3.7)j",
            R"j("OTAFolderManagementServerSupport", "type": "number", "value": 0)j");
    seed(json);
    ASSERT_EQ(table().sessionBegin(
                  reinterpret_cast<win::HWND>(0x10),
                  [](win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }, nullptr),
              0);
  }

  std::vector<Seen> children(kvn::FolderNode* parent) {
    std::vector<Seen> seen;
    EXPECT_EQ(table().enumerateFolders(parent, &collectFolder, &seen), 0);
    return seen;
  }
  const Seen* find(const std::vector<Seen>& seen, const std::u16string& name) {
    for (const auto& s : seen) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

TEST_F(FolderSlotTest, SelectionOfTheInboxSurvivesCommitAndReopen) {
  beginWithFolders();
  std::vector<Seen> root = children(nullptr);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].kind, 0);
  std::vector<Seen> top = children(root[0].node);
  const Seen* inbox = find(top, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->kind, 2);
  ASSERT_NE(find(top, u"Sent"), nullptr);
  ASSERT_NE(find(top, u"Projects"), nullptr);
  EXPECT_EQ(find(top, u"Projects")->kind, 5);
  EXPECT_EQ(table().enumerateFolders(root[0].node, &stopAtFirst, nullptr), 42);

  bool select = inbox->state != 2;
  ASSERT_EQ(table().setFolderSelected(inbox->node, select), 0);
  ASSERT_EQ(table().commitSettings(false), 0);
  table().sessionEnd(nullptr);
  ASSERT_EQ(table().sessionBegin(
                reinterpret_cast<win::HWND>(0x10),
                [](win::HMODULE) { return reinterpret_cast<win::HMODULE>(0x20); }, nullptr),
            0);
  root = children(nullptr);
  ASSERT_EQ(root.size(), 1u);
  top = children(root[0].node);
  inbox = find(top, u"Inbox");
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->state, select ? 2 : 1);
}

TEST_F(FolderSlotTest, NullArgumentsAndMissingSessionAnswerTheirCodes) {
  EXPECT_EQ(table().setFolderSelected(nullptr, true), 1);
  std::vector<Seen> seen;
  EXPECT_EQ(table().enumerateFolders(nullptr, &collectFolder, &seen), 2);
  beginSession();
  EXPECT_EQ(table().enumerateFolders(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(table().setFolderSelected(nullptr, true), 1);
}

}  // namespace
}  // namespace qvnotes::test
