// The plug-in facade: the one logged-on MAPI session, the settings on the
// configuration message, the selected folders, and the profile dialogs
// and the calendar behind interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kvn/server_call_table.h"
#include "mapi/mapi.h"
#include "qvexch/server_properties.h"
#include "qvexch/synch_folders.h"

namespace qvexch {

// The calendar bulk load.
class CalendarSource {
 public:
  virtual ~CalendarSource() = default;
  // The number of appointments in the window (0 when none can be read).
  virtual int initialize(mapi::IMAPISession* session, int window) = 0;
  virtual int nextBlock(std::uint8_t** block, int* length, const kvn::DeviceCapabilities* caps,
                        kvn::CalendarUploadListener* listener) = 0;
  // Ends the calendar of the last load (at the end of the session).
  virtual void release() {}
};

// The profile settings dialog and the address picker.
class ProfileDialogs {
 public:
  virtual ~ProfileDialogs() = default;
  virtual int showSettingsDialog(win::HWND parent, const char16_t* notice) = 0;
  virtual int pickAddresses(win::HWND parent, bool second, kvn::TextCallback cb, void* ctx) = 0;
};

// Stand-ins until those parts exist.
CalendarSource& unavailableCalendar();
// The calendar over the reader (calendar_source.h).
CalendarSource& readerCalendarSource();
// The profile settings dialog and the address picker over MAPI (dialog_slots.cpp).
ProfileDialogs& mapiProfileDialogs();

class Exchange {
 public:
  static Exchange* getInstance();
  virtual ~Exchange() = default;

  // 1 null session; 2 a session is already held; a latched result stays;
  // else 0. The default signature is copied.
  int init(mapi::IMAPISession* session, const char* defaultSignature);
  void reset();
  // A failed refresh or commit latches (every later one and the setting
  // slots answer 2 until the session ends), except one that failed only
  // because another program was writing the mailbox or because of the disk
  // (a failed read or write, no space, a store file not at its path): that
  // one fails alone and the next call tries again. A refresh changes the
  // settings only when it read them whole, so that one that fails keeps the
  // unsaved changes. A commit that fails drops the setting changes and the
  // folder choice it held (the program sends its settings again).
  int refreshSettings();
  int commitSettings(bool serviceNameOnly);
  // The last commit failed and dropped a folder choice that was not the
  // one stored: the user has to choose again.
  [[nodiscard]] bool droppedFolderChoice() const { return _droppedFolderChoice; }

  [[nodiscard]] bool isInitialised() const { return _initialised; }
  // Initialised, a session, nothing latched, and not only defaults left by
  // a refresh that could not read the settings.
  [[nodiscard]] bool isReady() const {
    return _initialised && _session != nullptr && _sticky == 0 && !_unread;
  }
  [[nodiscard]] mapi::IMAPISession* session() const { return _session; }
  ServerProperties& settings() { return *_settings; }

  SynchFolders& folders() { return _folders; }
  CalendarSource& calendar() { return *_calendar; }
  ProfileDialogs& dialogs() { return *_dialogs; }
  void markRebuildBlocks() { _rebuildBlocks = true; }
  [[nodiscard]] bool rebuildBlocks() const { return _rebuildBlocks; }
  // For the block list, which clears it when it rebuilds.
  bool* rebuildBlocksFlag() { return &_rebuildBlocks; }

 private:
  // A new settings object for `_settings`, its signature default set.
  [[nodiscard]] std::unique_ptr<ServerProperties> newSettings() const;

  bool _initialised = false;
  mapi::IMAPISession* _session = nullptr;
  int _sticky = 0;
  // A refresh failed before any read the settings whole this session: they
  // are defaults, never to be shown or written over the stored ones.
  bool _unread = false;
  bool _read = false;
  bool _droppedFolderChoice = false;
  std::string _defaultSignature;
  std::unique_ptr<ServerProperties> _settings = std::make_unique<ServerProperties>();
  SynchFolders _folders;
  CalendarSource* _calendar = &readerCalendarSource();
  ProfileDialogs* _dialogs = &mapiProfileDialogs();
  bool _rebuildBlocks = true;
};

}  // namespace qvexch
