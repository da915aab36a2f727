// The data folder holds the user's mail and the keys kept in it: every store,
// its journal files and every folder are the owner's alone, whatever the
// umask, those made before included once they are opened.
#include <sys/stat.h>

#include <filesystem>

#include "mapi/fixture.h"
#include "mapi_fixture.h"

namespace mapi::test {
namespace {

namespace fs = std::filesystem;

class PrivateFiles : public MapiFixture {
 protected:
  // Every folder 0700 and every file 0600 under `top`, `top` included.
  static void expectPrivate(const fs::path& top) {
    EXPECT_EQ(fs::status(top).permissions(), fs::perms::owner_all) << top;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const fs::perms mode = entry.status().permissions();
      if (entry.is_directory()) {
        EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
      } else {
        EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
        ++files;
      }
    }
    EXPECT_GE(files, 3u);  // profiles, directory and at least one mailbox
  }

  // Saves a message in the inbox, so that the mailbox's log is written.
  void saveAMessage() {
    Ref<IMAPISession> session(logon());
    ASSERT_NE(session.get(), nullptr);
    Ref<IMsgStore> store(openStore(session.get()));
    ASSERT_NE(store.get(), nullptr);
    Ref<IMAPIFolder> top(root(store.get()));
    Ref<IMessage> message;
    ASSERT_EQ(top->CreateMessage(nullptr, 0, message.out()), S_OK);
    SPropValue subject = textProp(PR_SUBJECT_A, "kept private");
    ASSERT_EQ(HrSetOneProp(message.get(), &subject), S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_TRUE(fs::exists(_dir / "mailboxes" / "jdoe.db-wal"));
    expectPrivate(_dir);
  }
};

// Sets a umask for the length of a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : _old(::umask(mask)) {}
  ~ScopedUmask() { ::umask(_old); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t _old;
};

TEST_F(PrivateFiles, AFixtureLoadedUnderAnOpenUmaskIsTheOwnersAlone) {
  ScopedUmask open(0);
  const fs::path loaded = _dir / "loaded" / "mapi";
  std::string error;
  ASSERT_TRUE(fixture::loadFixture(R"({"kind": "mapi",
      "users": [{"dn": "/o=Acme/ou=Site/cn=Recipients/cn=bob", "name": "Bob", "server": "EXCH1",
                 "mailbox": "bob"}],
      "profiles": [{"name": "Bob", "default": true, "user": "/o=Acme/ou=Site/cn=Recipients/cn=bob",
                    "server": "EXCH1"}],
      "mailboxes": [{"name": "bob", "displayName": "Mailbox - Bob"}]})",
                                   loaded, &error))
      << error;
  expectPrivate(_dir / "loaded");
}

TEST_F(PrivateFiles, StoresWrittenUnderAnOpenUmaskStayTheOwnersAlone) {
  ScopedUmask open(0);
  saveAMessage();
}

TEST_F(PrivateFiles, StoresMadeOpenBeforeAreMadePrivateWhenOpened) {
  // As a build that did not keep them private left them.
  fs::permissions(_dir, fs::perms::all);
  fs::permissions(_dir / "mailboxes", fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(_dir)) {
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::all & ~fs::perms::owner_exec);
  }
  saveAMessage();
}

}  // namespace
}  // namespace mapi::test
