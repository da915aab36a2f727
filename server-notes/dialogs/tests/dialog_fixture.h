// The dialogs driven in-process through the test driver, over a seeded
// data folder, with the plug-in's locale texts and a parent window.
#pragma once

#include <fstream>

#include "directory_fixture.h"
#include "kvn/string_ring.h"
#include "qvnotes/notes_local_settings.h"
#include "qvtest/event_limit.h"
#include "ui/test_driver.h"
#include "win/registry.h"

namespace qvnotes::test {

// SetUp points this at the fixture's locale module and TearDown clears it. localeLoader ignores
// its argument and hands back that module, so code that asks for the locale gets the test's.
inline win::HMODULE gLocaleForTests = nullptr;
inline win::HMODULE localeLoader(win::HMODULE) { return gLocaleForTests; }

// A native path as the file dialog answers it.
inline std::u16string dialogs_u16(const std::string& text) { return {text.begin(), text.end()}; }

class DialogFixture : public DirectoryFixture {
 protected:
  void SetUp() override {
    DirectoryFixture::SetUp();
    gLocaleForTests = _locale;
    // The parent is a message window whose procedure answers 0 to every message. It is destroyed
    // in TearDown.
    _parent = win::CreateMessageWindow(
        [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; });
    _driver = std::make_unique<ui::TestDriver>();
    _driver->setStuckTimeout(qvtest::kLostEventLimitMs);
    // Creates the settings key under HKCU with write access, then closes it at once.
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, win::KEY_WRITE,
                                   nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
  }
  void TearDown() override {
    // The driver goes before the parent window it may still reference.
    _driver.reset();
    if (_parent != nullptr) win::DestroyWindow(_parent);
    gLocaleForTests = nullptr;
    DirectoryFixture::TearDown();
  }

  // Defaults: no login popup, iniSetting "0" and an empty notes.ini path. A failed save fails the
  // calling test through ASSERT.
  void storeSettings(const std::string& server, win::DWORD popup = 0, const std::string& iniSetting = "0",
                     const std::string& ini = "") {
    NotesLocalSettings settings;
    settings.notesServer = server;
    settings.lotusLoginPopup = popup;
    settings.notesIniSetting = iniSetting;
    settings.notesIni = ini;
    ASSERT_TRUE(saveLocalSettings(settings));
  }

  [[nodiscard]] std::u16string localeString(unsigned id) const {
    kvn::LocaleStrings strings(1024);
    return strings.loadStringW(_locale, id);
  }

  // A file in the test's folder.
  std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = (root() / name).string();
    // Binary mode writes the content byte for byte, with no newline translation.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Texts of the message boxes in the order the driver saw them, for whole-sequence comparisons.
  [[nodiscard]] std::vector<std::u16string> boxTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& box : _driver->messageBoxes()) texts.push_back(box.text);
    return texts;
  }

  win::HWND _parent = nullptr;
  std::unique_ptr<ui::TestDriver> _driver;
};

}  // namespace qvnotes::test
