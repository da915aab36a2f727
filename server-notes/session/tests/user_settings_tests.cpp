/*
 * Checks UserSettings' by-name accessors, dirty marks and settings blob. Each typed getter or
 * setter serves only its own exact-case names. Setters mark a setting dirty only when the value
 * changes. discardChange restores the value last stored or marked written, and markWritten makes
 * the current value the one a later discard returns to.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qvnotes/user_settings.h"

namespace qvnotes {
namespace {

TEST(UserSettingsTest, NamesServedByEachAccessor) {
  UserSettings s;
  std::string text;
  std::uint32_t number = 0;
  std::uint8_t flag = 0;
  EXPECT_EQ(s.getTextSetting("ServiceBook", &text), kSettingsOk);
  EXPECT_EQ(s.getTextSetting("StateDBName", &text), kSettingsOk);
  EXPECT_EQ(s.getTextSetting("Deleted", &text), kUnknownSetting);
  EXPECT_EQ(s.getTextSetting("servicebook", &text), kUnknownSetting);  // exact case
  EXPECT_EQ(s.getNumberSetting("OTAFolderManagementServerSupport", &number), kSettingsOk);
  EXPECT_EQ(s.getNumberSetting("PIN", &number), kUnknownSetting);
  EXPECT_EQ(s.getFlagSetting("ALPEnabled", &flag), kSettingsOk);
  EXPECT_EQ(s.getFlagSetting("DeviceIdType", &flag), kUnknownSetting);
  EXPECT_EQ(s.getTimeSetting("PINTime", &number), kSettingsOk);
  EXPECT_EQ(s.getTimeSetting("KeyDates", &number), kUnknownSetting);

  // Setters ignore names they do not serve.
  EXPECT_EQ(s.setTextSetting("MailServer", "x"), kSettingsOk);
  EXPECT_EQ(s.setNumberSetting("SQLID", 3), kSettingsOk);
  EXPECT_FALSE(s.anyDirty());
  ASSERT_EQ(s.getTextSetting("MailServer", &text), kSettingsOk);
  EXPECT_EQ(text, "");
}

TEST(UserSettingsTest, SettersMarkOnlyRealChanges) {
  UserSettings s;
  s.storeText(TextSetting::ServiceBook, "Book", true);
  EXPECT_EQ(s.setTextSetting("ServiceBook", "Book"), kSettingsOk);
  // 7, 25 and 32 are the dirty indices this test pairs with ServiceBook,
  // KVNPendingEncryptionAESKeyType and ITPolicySentTime; setting ServiceBook to its stored value
  // leaves 7 clean.
  EXPECT_FALSE(s.isDirty(7));
  s.setTextSetting("ServiceBook", "Other");
  EXPECT_TRUE(s.isDirty(7));
  s.setNumberSetting("KVNPendingEncryptionAESKeyType", 2);
  EXPECT_TRUE(s.isDirty(25));
  s.setTimeSetting("ITPolicySentTime", 5);
  EXPECT_TRUE(s.isDirty(32));
}

TEST(UserSettingsTest, BlobLimits) {
  UserSettings s;
  std::vector<std::uint8_t> blob(kFilterBlobCapacity, 7);
  // A length of 30720 is refused with kValueTooLong and leaves the blob empty, 30719 is accepted
  // and marked dirty, and a negative length is refused.
  EXPECT_EQ(s.setSettingsBlob(blob.data(), 30720), kValueTooLong);
  EXPECT_EQ(s.blobLength(), 0u);
  EXPECT_EQ(s.setSettingsBlob(blob.data(), 30719), kSettingsOk);
  EXPECT_TRUE(s.isDirty(kMarkFilterBlob));
  EXPECT_EQ(s.setSettingsBlob(blob.data(), -1), kValueTooLong);

  std::vector<std::uint8_t> out(30719);
  // The buffer must be larger than the blob: 30719 bytes return 0, while 30720 bytes return the
  // full 30719.
  EXPECT_EQ(s.getSettingsBlob(out.data(), 30719), 0u);  // the length must be below the size
  out.resize(30720);
  EXPECT_EQ(s.getSettingsBlob(out.data(), 30720), 30719u);
}

TEST(UserSettingsTest, DiscardPutsTheStoredValueBackAndWrittenKeepsTheNewOne) {
  UserSettings s;
  s.storeText(TextSetting::PIN, "1234", true);
  s.setTextSetting("PIN", "9999");
  // 26 is PIN's index in these calls; the discard brings back "1234" and clears the mark.
  s.discardChange(26);
  EXPECT_EQ(s.text(TextSetting::PIN), "1234");
  EXPECT_FALSE(s.isDirty(26));

  s.setTextSetting("PIN", "9999");
  s.markWritten(26);
  s.setTextSetting("PIN", "5555");
  s.discardChange(26);
  EXPECT_EQ(s.text(TextSetting::PIN), "9999");

  const std::uint8_t stored[] = {1, 2, 3};
  const std::uint8_t changed[] = {4, 5};
  s.storeBlob(stored, 3);
  s.setSettingsBlob(changed, 2);
  s.discardChange(kMarkFilterBlob);
  ASSERT_EQ(s.blobLength(), 3u);
  EXPECT_EQ(s.blob()[2], 3);
}

}  // namespace
}  // namespace qvnotes
