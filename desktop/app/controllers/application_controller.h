// The program's central controller: it owns the page and callback
// controllers, the plug-ins' call tables, the device data books and the
// program state, and runs the flows that the main dialog's buttons and
// messages start. It lives as long as the DesktopApp; everything here runs
// on the main thread except where a member says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "controllers/advanced_pc.h"
#include "controllers/controller.h"
#include "controllers/filters_pc.h"
#include "controllers/general_pc.h"
#include "controllers/security_pc.h"
#include "kvn/device_books.h"
#include "kvn/directives.h"
#include "kvn/server_call_table.h"
#include "kvn/string_ring.h"
#include "plugins/default_signature.h"
#include "qvlink/LinkCallTable.h"
#include "qvlog/Log.h"
#include "win/sync.h"
#include "win/types.h"

namespace ui {
class Dialog;
class PropertySheet;
}  // namespace ui

namespace qvconfig {

class DLLSelectDialog;
class ConnectionProgressDialog;
class KeyGenerationDialog;
class PasswordDialog;

// What differs between the real program and a test run of it.
struct AppOptions {
  // The folder the modules are loaded from, ending in '/'; empty: the
  // running program's own folder.
  std::string programFolder;
  // The single-instance names.
  std::string instanceMutexName;
  std::u16string instanceMessageName;
};

// Results of refresh.
inline constexpr int kRefreshDone = 0;
inline constexpr int kRefreshNotDone = 1;
inline constexpr int kRefreshNewProfile = 100;
inline constexpr int kRefreshNetworkLost = 200;

// Link modes: signals are ignored until the link table is accepted.
inline constexpr int kLinkModeNotStarted = 0;
inline constexpr int kLinkModeStarted = 1;

class ApplicationController final : public Controller {
 public:
  explicit ApplicationController(AppOptions options);
  ~ApplicationController() override;

  // --- Texts and boxes -------------------------------------------------
  [[nodiscard]] std::u16string getString(int id) override;
  // The locale text in the ANSI code page.
  [[nodiscard]] std::string getStringAnsi(int id);
  // A message box over the main dialog with caption string 2000.
  int messageBox(int textId, win::UINT type);
  int messageBoxText(const std::u16string& text, win::UINT type);
  // A question the program acts on: nothing when no one answered it (the
  // program is ending), never a button chosen for the user.
  [[nodiscard]] std::optional<int> askText(const std::u16string& text, win::UINT type);
  // Locale string `id` used as a printf format (at most 1023 characters).
  [[nodiscard]] std::u16string formatString(int id, ...);

  // --- Start-up (before the main dialog) --------------------------------
  // Loads the locale library; false when it failed (reported already).
  bool loadLocaleDLL();
  [[nodiscard]] win::HMODULE localeModule() const { return _localeModule; }
  [[nodiscard]] const AppOptions& options() const { return _options; }
  [[nodiscard]] std::string programFolder() const;

  // --- The main dialog --------------------------------------------------
  void attachDialog(ui::Dialog* dialog, ui::PropertySheet* sheet);
  [[nodiscard]] ui::Dialog* dialog() const { return _dialog; }
  [[nodiscard]] ui::PropertySheet* propertySheet() const { return _sheet; }
  // The main dialog's window; safe on any thread (callbacks post to it).
  [[nodiscard]] win::HWND mainWindow() const { return _mainWindow.load(); }

  // --- Plug-ins and session ---------------------------------------------
  // The handler of WM_START_PLUGINS: load, accept, begin, start.
  void startPlugins();
  bool beginServerSession(win::HWND parent, const char* signature);
  void setDirectivesLanguage();
  // false when it ended the program.
  bool applyDesktopDirectives();
  // Reports a module that could not be loaded and ends the program (-1).
  void reportLoadFailure(int reason, int kind);
  [[nodiscard]] const kvn::ServerCallTable& serverTable() const { return _server; }
  [[nodiscard]] const LinkCallTable& linkTable() const { return _link; }
  [[nodiscard]] const char* defaultSignature() const { return _defaultSignature; }

  // A slot that the table acceptance does not check may be null: calling it
  // then fails with -1 and a log line that names it.
  template <class Slot, class... Args>
  int callSlot(Slot slot, const char* name, Args&&... args) {
    if (slot == nullptr) {
      logMissingSlot(name);
      return -1;
    }
    return slot(std::forward<Args>(args)...);
  }
  bool callBoolSlot(bool (*slot)(), const char* name);

  // --- Ending ------------------------------------------------------------
  // Ends the program: the link is stopped and the server session ended when
  // they run, then the main dialog goes, which ends the modal loop. `why`
  // names the failure for the program's caller ("the logon was cancelled").
  void endProgram(int exitCode, std::string why);
  [[nodiscard]] int exitCode() const { return _exitCode; }
  [[nodiscard]] const std::string& exitReason() const { return _exitReason; }
  // How far the running device transaction is, as the user is told when
  // closing must wait for it ("the calendar load runs to its end first: 2
  // of 7 ..."); empty when none runs.
  [[nodiscard]] std::string transactionWait() const;
  // The same transaction ended by the program's end before it finished:
  // what the handheld was left with; empty when none runs.
  [[nodiscard]] std::string transactionCutShort() const;
  [[nodiscard]] bool sessionOpen() const { return _sessionOpen; }
  [[nodiscard]] bool linkStarted() const { return _linkStarted; }

  // --- Refresh, apply, close ---------------------------------------------
  int refresh();
  bool applySettings();
  bool mayClose();
  // Stops the link and ends the server session (each only when it runs),
  // once the bulk-load worker and the watchdog have been stopped and joined.
  void stopSession();
  void setSettingsChanged(bool changed);
  [[nodiscard]] bool settingsChanged() const { return _settingsChanged; }
  void checkSentItemsRedirection();
  // Asks slot 42 until the mail server is ready; false when the user gives up.
  bool waitForMailServer();

  // --- The main dialog's buttons and link messages -------------------------
  void onRefreshButton();
  void onApplyButton();
  void connect();
  void showAbout();
  void showHelp();
  // A topic of the program's help file, over `owner` (default: the main dialog).
  void showHelpTopic(const char* topic, win::HWND owner = nullptr);
  win::LRESULT onLinkSignal(bool connected);
  win::LRESULT onGetDevCapsCompleted(win::WPARAM status, win::LPARAM pin);
  win::LRESULT onSetDesktopDataCompleted(win::WPARAM status);
  win::LRESULT onBulkLoadStartCompleted();
  win::LRESULT onBulkLoadLoadCompleted();
  win::LRESULT onBulkLoadEndCompleted();
  win::LRESULT onStartCalendarThread();
  win::LRESULT onDoBulkLoadStart();
  win::LRESULT onDevicePassword();
  win::LRESULT onLinkError(win::WPARAM error);
  [[nodiscard]] ConnectionProgressDialog& progressDialog() { return *_progress; }
  // Runs `task` on the main thread (the calendar, block and watchdog threads
  // hand their boxes, refreshes and transaction ends over through it).
  void runOnMain(std::function<void()> task);

  // --- Controllers and state --------------------------------------------
  [[nodiscard]] GeneralPC& generalPC() { return _generalPC; }
  [[nodiscard]] FiltersPC& filtersPC() { return _filtersPC; }
  [[nodiscard]] SecurityPC& securityPC() { return _securityPC; }
  [[nodiscard]] AdvancedPC& advancedPC() { return _advancedPC; }
  [[nodiscard]] PageController& pageController(int index);
  [[nodiscard]] LinkCallbackController& linkCallbacks() { return _linkCallbacks; }
  [[nodiscard]] MailServerCallbackController& mailServerCallbacks() { return _mailServerCallbacks; }

  [[nodiscard]] DeviceCapabilitiesDataBook& deviceCapabilities() { return _deviceCapabilities; }
  [[nodiscard]] BulkLoadControlDataBook& bulkLoadControl() { return _bulkLoadControl; }
  // Written by the link callbacks on the link's thread before they post.
  std::atomic<bool> bulkLoadWatchdog{false};
  // How the watchdog waits out its time (its stop event and the time-out in
  // milliseconds, as WaitForSingleObject): a test puts in a wait of its own
  // to see the watchdog's wait begin and to say when its time is up.
  std::function<win::DWORD(win::HANDLE, win::DWORD)> watchdogWait = win::WaitForSingleObject;
  std::atomic<bool> deviceDisconnected{true};

  [[nodiscard]] std::uint32_t storedPIN() const { return _storedPIN; }
  [[nodiscard]] std::uint8_t pinPolicy() const { return _pinPolicy; }
  [[nodiscard]] bool sentItemsRedirectionSupported() const { return _sentItemsRedirectionSupported; }
  [[nodiscard]] bool startCompleted() const { return _startCompleted; }
  [[nodiscard]] int linkMode() const { return _linkMode; }
  [[nodiscard]] bool permitRun() const { return _permitRun; }
  [[nodiscard]] bool permitServiceBookInject() const { return _permitSbInject; }
  [[nodiscard]] bool permitKeyGen() const { return _permitKeyGen; }
  [[nodiscard]] bool permitOtacEnable() const { return _permitOtacEnable; }
  [[nodiscard]] bool transactionRunning() const { return _transactionRunning; }
  [[nodiscard]] bool bulkLoadRunning() const { return _bulkLoadRunning; }
  [[nodiscard]] int blocksSent() const { return _blocksSent.load(); }
  // Set once the session ends: a worker still in the server plug-in is
  // asked to come back at once (read on the worker through the progress
  // listener), and none starts after it.
  [[nodiscard]] bool workersStopping() const { return _workersStopping.load(); }

 private:
  friend class ProgramStart;
  void logMissingSlot(const char* name);
  [[nodiscard]] MailServer::Directives* directives();
  int refreshApplication();

  // Connect and provisioning (connect_flow.cpp).
  // Refresh, then the key store, as the mail system holds them now; false
  // (told) when either cannot be read.
  bool readDeviceRecord();
  int sendConnectRequest(const char16_t* password);
  void reportDevCapsFailure(int status, std::uint32_t pin);
  void endTransactionUi(bool showFailure);
  void dropTakenHandset();
  // `commitResult`, when given, receives the result of the settings commit
  // (0 when there was none).
  bool finishTransaction(bool failed, bool showFailure, int* commitResult = nullptr);
  // The handheld took a PIN or key that the mail server did not store.
  void reportKeysNotStored(int commitResult);
  // The key store and the Security page as the mail server holds them.
  void reloadKeys();
  bool checkKeyExpired();
  bool checkKey(bool needKey);
  // What became of a handheld whose PIN is not the account's: taken, not
  // taken (the transaction has ended), or the question went unanswered
  // because the program is ending (nothing was done about it).
  enum class HandsetSwitch { Taken, NotTaken, Unanswered };
  HandsetSwitch checkDeviceSwitch(std::uint32_t newPin);
  void setDesktopData();
  void showTransactionComplete();
  [[nodiscard]] bool alpAllowed();

  // Calendar bulk load (bulk_load_flow.cpp).
  void initCalendarForBulkLoad();
  void doAnotherBulkLoadLoad();
  void doBulkLoadEnd();
  bool handleBulkLoadResult(int result);
  void nextBulkLoadStep();
  // A bulk-load step that failed on a worker thread: ends the load and the
  // transaction on the main thread and tells the link.
  void abandonBulkLoad(const std::function<void()>& report);
  void startWatchdog();
  void stopWatchdog();
  void joinWorkers();
  // Asks the worker to stop, then joins it and the watchdog.
  void stopWorkers();

  AppOptions _options;
  ui::Dialog* _dialog = nullptr;
  ui::PropertySheet* _sheet = nullptr;
  std::atomic<win::HWND> _mainWindow{nullptr};

  GeneralPC _generalPC{*this};
  FiltersPC _filtersPC{*this};
  SecurityPC _securityPC{*this};
  AdvancedPC _advancedPC{*this};
  LinkCallbackController _linkCallbacks{*this};
  MailServerCallbackController _mailServerCallbacks{*this};

  using LoadLocaleFunction = win::HMODULE (*)(win::HMODULE caller);
  LoadLocaleFunction _loadLocale = nullptr;
  win::HMODULE _localeModule = nullptr;
  win::HMODULE _programModule = nullptr;
  kvn::LocaleStrings _strings{1024};

  DeviceCapabilitiesDataBook _deviceCapabilities;
  BulkLoadControlDataBook _bulkLoadControl;

  // Transaction state of the connect and bulk-load flows.
  bool _lastCalendarBlockSent = false;
  bool _bulkLoadRunning = false;
  // Set on the calendar and block threads, read on the main thread.
  std::atomic<int> _calendarEntryCount{0};
  std::atomic<bool> _calendarCounted{false};  // the entry count is this load's
  std::atomic<int> _blocksSent{0};
  bool _bulkLoadChosen = false;
  bool _calendarEnabled = false;
  std::optional<std::uint32_t> _connectTimeStamp;
  bool _pinChanged = false;
  std::uint32_t _storedPIN = 0;
  std::uint8_t _pinPolicy = 0;
  bool _sentItemsRedirectionSupported = true;
  bool _startCompleted = false;
  bool _transactionRunning = false;

  kvn::ServerCallTable _server{};
  LinkCallTable _link{};
  int _linkMode = kLinkModeNotStarted;
  bool _settingsChanged = false;

  std::unique_ptr<DLLSelectDialog> _loader;
  std::unique_ptr<ConnectionProgressDialog> _progress;
  // The key generation a connect runs, while it is open: a transaction that
  // ends meanwhile (the handheld pulled out) cancels it.
  KeyGenerationDialog* _keyGeneration = nullptr;
  // The device password dialog, while it is open: likewise cancelled.
  PasswordDialog* _passwordDialog = nullptr;
  // The calendar thread and the block threads (one at a time: each starts
  // from the completion of the request before it).
  std::thread _worker;
  std::atomic<bool> _workersStopping{false};
  std::thread _watchdog;
  win::HANDLE _watchdogStop = nullptr;

  bool _permitRun = false;
  bool _permitSbInject = false;
  bool _permitKeyGen = false;
  bool _permitOtacEnable = false;

  char _defaultSignature[kDefaultSignatureBytes] = {};
  bool _sessionOpen = false;
  bool _linkStarted = false;
  bool _keyStoreCreated = false;
  int _exitCode = 0;
  std::string _exitReason;
};

}  // namespace qvconfig
