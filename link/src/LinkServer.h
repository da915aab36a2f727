// LINK_SERVER: the one link object. It hears the connection manager, keeps
// the RAPI session, and runs rapiThread, which carries one request at a time
// to the handheld's settings module and hands the reply to the caller.
//
// Locking: one critical section guards every member. It is never held while
// sleeping, waiting for the worker, blocking in a handheld call that may take
// long (the request itself), or calling a callback.
#pragma once

#include <vector>

#include "qvlink/LinkCallTable.h"
#include "rapi/dccman.h"
#include "win/sync.h"
#include "win/types.h"

namespace qvlink {

enum ObjectState { OS_STOPPED = 0, OS_STARTING = 1, OS_STARTED = 2, OS_STOPPING = 3 };
enum ProtocolState { PS_DISCONNECTED = 0, PS_CONNECTED = 1, PS_RECEIVING = 2, PS_SENDING = 3, PS_IOCTL = 4 };

// "OS_STARTED" for ("OS", 2) and so on; unknown pairs give "".
[[nodiscard]] const char* stateName(const char* group, int value);

// Command-line tokens of the handheld's desktop-link program.
inline constexpr const char16_t* kOpenToken = u"q5vn2kxm8tzyw0hj4rb";
inline constexpr const char16_t* kDefaultToken = u"x4k2mqzt7hwvn0bp5rjc3y";
// How long the handheld program is given to open before the first request.
inline constexpr win::DWORD kProgramOpenWaitMs = 5000;
// The worker's idle period: it reports the connection state this often.
inline constexpr win::DWORD kIdleReportMs = 1000;

class LINK_SERVER final : public rapi::IDccManSink {
 public:
  LINK_SERVER();
  LINK_SERVER(const LINK_SERVER&) = delete;
  LINK_SERVER& operator=(const LINK_SERVER&) = delete;
  ~LINK_SERVER();

  int start(LinkSignalCallback callback, void* context);
  // Waits for the worker without a limit (it never blocks on the lock).
  void stop();
  // Stops only when the worker ends within `limitMs`; false (the object must
  // then be left alive) otherwise. For library unload.
  [[nodiscard]] bool stopWithin(win::DWORD limitMs);
  int ioctl(unsigned char command, const unsigned char* data, int length, IoctlCallback callback,
            void* context);
  int cancel();

  // IUnknown: the object's life is ruled by start and stop, not by references.
  rapi::HRESULT QueryInterface(const rapi::IID& iid, void** object) override;
  rapi::ULONG AddRef() override { return 1; }
  rapi::ULONG Release() override { return 1; }
  // IDccManSink
  rapi::HRESULT OnLogIpAddr(rapi::DWORD) override { return 0; }
  rapi::HRESULT OnLogTerminated() override { return 0; }
  rapi::HRESULT OnLogActive() override;
  rapi::HRESULT OnLogInactive() override { return 0; }
  rapi::HRESULT OnLogAnswered() override { return 0; }
  rapi::HRESULT OnLogListen() override { return 0; }
  rapi::HRESULT OnLogDisconnection() override;
  rapi::HRESULT OnLogError() override;

 private:
  static win::DWORD rapiThreadEntry(void* self);
  win::DWORD rapiThread();
  void handleRequest();
  void onConnected();
  void onDisconnected();
  bool stopWorker(win::DWORD limitMs);
  void releaseResources();
  // Both with the lock held.
  win::HRESULT beginRapi();
  void endRapi();
  // Starts the handheld program with a token (lock held; a short call).
  // False when nothing was started.
  bool startDesktopLink(const char16_t* token);
  void signalConnection(bool connected);

  win::CRITICAL_SECTION _lock;
  ObjectState _objectState = OS_STOPPED;
  ProtocolState _protocolState = PS_DISCONNECTED;
  LinkSignalCallback _signalCallback = nullptr;
  void* _signalContext = nullptr;
  IoctlCallback _ioctlCallback = nullptr;
  void* _ioctlContext = nullptr;
  std::vector<unsigned char> _sendPacket;
  rapi::IDccMan* _dccMan = nullptr;
  rapi::DWORD _adviseCookie = 0;
  bool _comInitialised = false;
  win::HANDLE _stopEventHandle = nullptr;
  win::HANDLE _rapiEventHandle = nullptr;
  // The worker's thread handle. A wait on it is satisfied only once the
  // thread has truly ended: once stop returns, no code of this module runs on
  // it, so the program may unload the plug-in at once.
  win::HANDLE _threadHandle = nullptr;
  unsigned char _command = 0;
  // A queued request the worker has not taken yet. Every request that ioctl
  // accepted gets exactly one completion, even when the handheld goes away
  // before the worker takes it.
  bool _requestPending = false;
  unsigned char _programOpened = 0;
  unsigned char _rapiUninitialised = 0;
};

}  // namespace qvlink
