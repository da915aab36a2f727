/*
 * Runs the link: start sets up COM, registers this object with the connection manager and starts
 * the worker thread, and the manager's notices then move _protocolState between disconnected and
 * connected. ioctl only queues a packet and wakes the worker, which opens the handheld program
 * when needed, runs the request with CeRapiInvoke without holding the lock and hands the reply to
 * the caller's callback. While the worker is idle it reports the connection state about once a
 * second. stop marks OS_STOPPING, signals the stop event, waits for the thread and then releases
 * every handle and the registration. All shared state sits behind _lock, and callbacks are called
 * only after the lock has been left.
 */
#include "LinkServer.h"

#include <cstring>
#include <utility>

#include "IoctlPacket.h"
#include "LinkLog.h"
#include "rapi/rapi.h"
#include "win/clock.h"
#include "win/handle.h"
#include "win/thread.h"

namespace qvlink {

using win::CriticalSectionGuard;

namespace {

constexpr const char16_t* kSettingsModule = u"QVSettings.cpl";
constexpr const char16_t* kSettingsFunction = u"ioctl";
constexpr const char16_t* kDesktopLinkProgram = u"QVSPDesktopLink.exe";
// How often start and stop poll while another thread's start is still settling.
constexpr win::DWORD kStartPollMs = 100;

// The worker's exit codes: ended by the stop event, a failed wait, or started with no object.
constexpr win::DWORD kThreadStopped = 0;
constexpr win::DWORD kThreadWaitFailed = 0xBAD;
constexpr win::DWORD kThreadNoObject = 0xDEAD;

}  // namespace

// The bounds checks keep an unknown value from indexing past either table.
const char* stateName(const char* group, int value) {
  static const char* const kObjectStates[] = {"OS_STOPPED", "OS_STARTING", "OS_STARTED", "OS_STOPPING"};
  static const char* const kProtocolStates[] = {"PS_DISCONNECTED", "PS_CONNECTED", "PS_RECEIVING",
                                                "PS_SENDING", "PS_IOCTL"};
  if (!group) return "";
  if (std::strcmp(group, "OS") == 0 && value >= 0 && value < 4) return kObjectStates[value];
  if (std::strcmp(group, "PS") == 0 && value >= 0 && value < 5) return kProtocolStates[value];
  return "";
}

LINK_SERVER::LINK_SERVER() { win::InitializeCriticalSection(&_lock); }

LINK_SERVER::~LINK_SERVER() {
  stop();
  win::DeleteCriticalSection(&_lock);
}

// AddRef does no counting here, so handing out the sink pointer never affects the object's life.
rapi::HRESULT LINK_SERVER::QueryInterface(const rapi::IID& iid, void** object) {
  if (!object) return rapi::E_POINTER;
  if (iid == rapi::IID_IUnknown || iid == rapi::IID_IDccManSink) {
    AddRef();
    *object = static_cast<rapi::IDccManSink*>(this);
    return win::S_OK;
  }
  *object = nullptr;
  return rapi::E_NOINTERFACE;
}

int LINK_SERVER::start(LinkSignalCallback callback, void* context) {
  if (!callback) {
    linkLog(kLogError,
            "LM_1033\tEnd of LINK_SERVER::start. Callback function pointer is NULL. Returning: -1");
    return QVL_INVALID_ARGUMENT;
  }
  {
    CriticalSectionGuard guard(_lock);
    // Only a stopped link may start, so a second start, or a start during stop, leaves the running
    // link alone.
    if (_objectState != OS_STOPPED) {
      linkLog(kLogError, "LM_1034\tEnd of LINK_SERVER::start.\t_objectState: %s\tReturning: -2",
              stateName("OS", _objectState));
      return QVL_WRONG_STATE;
    }
    _objectState = OS_STARTING;
    _protocolState = PS_DISCONNECTED;
    _signalCallback = callback;
    _signalContext = context;
    _sendPacket.clear();
  }

  // Each failure undoes what was done before it and leaves OS_STOPPED.
  auto fail = [this](bool undoRapi) {
    // A connection notice that arrives during OS_STARTING may already have begun a RAPI session,
    // so failures after Advise end it.
    if (undoRapi) {
      CriticalSectionGuard guard(_lock);
      endRapi();
    }
    if (_comInitialised) rapi::CoUninitialize();
    _comInitialised = false;
    CriticalSectionGuard guard(_lock);
    _objectState = OS_STOPPED;
    return QVL_SETUP_FAILED;
  };

  win::HRESULT hr = rapi::CoInitializeEx(nullptr, rapi::COINIT_APARTMENTTHREADED);
  if (win::FAILED(hr)) {
    linkLog(kLogError, "LM_1035\tEnd of LINK_SERVER::start.\thResult: %ld\tReturning: -3",
            static_cast<long>(hr));
    return fail(false);
  }
  _comInitialised = true;
  hr = rapi::CoCreateInstance(rapi::CLSID_DccMan, nullptr, rapi::CLSCTX_INPROC_SERVER, rapi::IID_IDccMan,
                              reinterpret_cast<void**>(&_dccMan));
  if (win::FAILED(hr)) {
    _dccMan = nullptr;
    linkLog(kLogError, "LM_1036\tEnd of LINK_SERVER::start.\thResult: %ld\tReturning: -3",
            static_cast<long>(hr));
    return fail(false);
  }
  hr = _dccMan->Advise(this, &_adviseCookie);
  if (win::FAILED(hr)) {
    _dccMan->Release();
    _dccMan = nullptr;
    linkLog(kLogError, "LM_1037\tEnd of LINK_SERVER::start.\thResult: %ld\tReturning: -3",
            static_cast<long>(hr));
    return fail(true);
  }

  auto undoAdvise = [this] {
    _dccMan->Unadvise(_adviseCookie);
    _dccMan->Release();
    _dccMan = nullptr;
  };
  // The stop event is manual-reset, so once set it stays set and every later wait of the worker
  // returns at once; the request event is auto-reset and wakes the worker once per request.
  _stopEventHandle = win::CreateEventW(nullptr, win::TRUE, win::FALSE, nullptr);
  if (!_stopEventHandle) {
    linkLog(kLogError,
            "LM_1038\tEnd of LINK_SERVER::start. _stopEventHandle could not be created.\tReturning: -3");
    undoAdvise();
    return fail(true);
  }
  _rapiEventHandle = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
  if (!_rapiEventHandle) {
    win::CloseHandle(std::exchange(_stopEventHandle, nullptr));
    linkLog(kLogError,
            "LM_1039\tEnd of LINK_SERVER::start. _rapiEventHandle could not be created.\tReturning: -3");
    undoAdvise();
    return fail(true);
  }
  // The worker first waits for OS_STARTING to end, so it cannot act on a half-built object.
  _threadHandle = win::CreateThread(nullptr, 0, &LINK_SERVER::rapiThreadEntry, this, 0, nullptr);
  if (!_threadHandle) {
    win::CloseHandle(std::exchange(_stopEventHandle, nullptr));
    win::CloseHandle(std::exchange(_rapiEventHandle, nullptr));
    linkLog(kLogError, "LM_1040\tEnd of LINK_SERVER::start. rapiThread could not be started.\tReturning: -3");
    undoAdvise();
    return fail(true);
  }
  // Setting OS_STARTED releases both the worker's wait and any concurrent stop that is polling.
  CriticalSectionGuard guard(_lock);
  _objectState = OS_STARTED;
  return QVL_OK;
}

void LINK_SERVER::stop() { (void)stopWorker(win::INFINITE); }

bool LINK_SERVER::stopWithin(win::DWORD limitMs) { return stopWorker(limitMs); }

// Returns true when the link is stopped; on false nothing has been released, because the worker
// may still be running.
bool LINK_SERVER::stopWorker(win::DWORD limitMs) {
  win::EnterCriticalSection(&_lock);
  // A start in progress on another thread settles first.
  while (_objectState != OS_STARTED) {
    // A link that is already stopped, or that another stop has just finished, needs nothing more;
    // an OS_STOPPING left by another stop is also polled until it ends.
    if (_objectState == OS_STOPPED) {
      win::LeaveCriticalSection(&_lock);
      return true;
    }
    win::LeaveCriticalSection(&_lock);
    win::Sleep(kStartPollMs);
    win::EnterCriticalSection(&_lock);
  }
  _objectState = OS_STOPPING;
  // A request in flight waits for the handheld's reply, which may never come:
  // ending the session makes that wait return, so the worker can be told.
  if (_protocolState == PS_IOCTL) {
    (void)rapi::CeRapiUninit();
    _rapiUninitialised = 1;
  }
  win::LeaveCriticalSection(&_lock);

  // The worker never waits for the lock for long, so it ends promptly once
  // told; a worker that cannot be told or does not end keeps its resources.
  if (!win::SetEvent(_stopEventHandle)) return false;
  // Resources are released only after the thread has ended, since the worker uses the handles and
  // members they free.
  if (win::WaitForSingleObject(_threadHandle, limitMs) != win::WAIT_OBJECT_0) return false;
  releaseResources();
  return true;
}

// Runs only after the worker has ended or when it never ran, so closing the event handles cannot
// wake a thread that still needs them.
void LINK_SERVER::releaseResources() {
  win::CloseHandle(std::exchange(_threadHandle, nullptr));
  win::CloseHandle(std::exchange(_stopEventHandle, nullptr));
  win::CloseHandle(std::exchange(_rapiEventHandle, nullptr));
  // Unadvise waits for a notification in progress, which may want the lock.
  if (_dccMan) {
    _dccMan->Unadvise(_adviseCookie);
    _dccMan->Release();
    _dccMan = nullptr;
  }
  {
    CriticalSectionGuard guard(_lock);
    // With the link still connected, endRapi first starts the handheld program with the default
    // token.
    endRapi();
    _sendPacket.clear();
    _requestPending = false;
    _protocolState = PS_DISCONNECTED;
    _objectState = OS_STOPPED;
  }
  if (_comInitialised) rapi::CoUninitialize();
  _comInitialised = false;
}

int LINK_SERVER::ioctl(unsigned char command, const unsigned char* data, int length, IoctlCallback callback,
                       void* context) {
  linkLog(kLogDetail, "LM_5003\tStart of LINK_SERVER::ioctl.");
  if (!callback) {
    linkLog(kLogFailure,
            "LM_2061\tEnd of LINK_SERVER::ioctl. Callback function pointer is NULL. Returning: -1");
    return QVL_INVALID_ARGUMENT;
  }
  // A null data pointer is allowed only with length zero; createIoctlSendPacket then builds a
  // packet with no data.
  if (length < 0 || (!data && length > 0)) {
    linkLog(kLogFailure,
            "LM_2061\tEnd of LINK_SERVER::ioctl. Data pointer and length do not agree. Returning: -1");
    return QVL_INVALID_ARGUMENT;
  }
  CriticalSectionGuard guard(_lock);
  if (_objectState != OS_STARTED) {
    linkLog(kLogFailure, "LM_2062\tEnd of LINK_SERVER::ioctl.t_objectState: %s\tReturning: -2",
            stateName("OS", _objectState));
    return QVL_WRONG_STATE;
  }
  // Only an idle connection accepts a request: PS_IOCTL, meaning one is already in flight, gives
  // QVL_WRONG_STATE, so at most one request is queued at a time.
  switch (_protocolState) {
    case PS_DISCONNECTED:
      linkLog(kLogFailure, "LM_2063\tEnd of LINK_SERVER::ioctl.\t_protocolState: %s\tReturning: 1",
              stateName("PS", _protocolState));
      return QVL_NOT_CONNECTED;
    case PS_CONNECTED:
      // The handheld program is opened by the worker before it sends, so the
      // caller's thread never waits for it.
      _sendPacket = createIoctlSendPacket(command, data, length);
      _ioctlCallback = callback;
      _ioctlContext = context;
      _command = command;
      _requestPending = true;
      _protocolState = PS_IOCTL;
      // The packet is built under the lock before the worker is woken, so the worker never reads a
      // half-written request.
      win::SetEvent(_rapiEventHandle);
      return QVL_OK;
    default:
      linkLog(kLogFailure, "LM_2064\tEnd of LINK_SERVER::ioctl.\t_protocolState: %s\tReturning: -2",
              stateName("PS", _protocolState));
      return QVL_WRONG_STATE;
  }
}

// With a handheld connected, the default token is sent, which also clears _programOpened, so the
// next request opens the program again and waits for it.
int LINK_SERVER::cancel() {
  CriticalSectionGuard guard(_lock);
  if (_objectState != OS_STARTED) return QVL_WRONG_STATE;
  switch (_protocolState) {
    case PS_CONNECTED:
      startDesktopLink(kDefaultToken);
      return QVL_OK;
    case PS_DISCONNECTED:
      return QVL_OK;
    default:
      return QVL_WRONG_STATE;
  }
}

win::HRESULT LINK_SERVER::beginRapi() {
  win::HRESULT hr = rapi::CeRapiInit();
  // A failed init is recorded so that handleRequest begins the session again before it sends.
  _rapiUninitialised = win::FAILED(hr) ? 1 : 0;
  return hr;
}

void LINK_SERVER::endRapi() {
  // Callers still see PS_CONNECTED here, so a connected session gets its closing launch; after a
  // failed request the state is PS_IOCTL and no launch is made.
  if (_protocolState == PS_CONNECTED) startDesktopLink(kDefaultToken);
  (void)rapi::CeRapiUninit();
  _rapiUninitialised = 1;
  // A new session starts with the handheld program closed: the next request
  // opens it again.
  _programOpened = 0;
}

// Returns true only when the open token actually started the program, which tells handleRequest to
// wait for it; any other token marks the program as not open.
bool LINK_SERVER::startDesktopLink(const char16_t* token) {
  bool open = token == kOpenToken;
  // The open token is sent once per session; later requests skip the launch and the wait.
  if (open && _programOpened) return false;
  if (_protocolState != PS_CONNECTED && _protocolState != PS_IOCTL) return false;
  rapi::PROCESS_INFORMATION info;
  if (!rapi::CeCreateProcess(kDesktopLinkProgram, token, nullptr, nullptr, win::FALSE, 0, nullptr, nullptr,
                             nullptr, &info))
    return false;
  _programOpened = open ? 1 : 0;
  return open;
}

// The callback and context are copied under the lock and called after it is left, so a callback
// may call ioctl or cancel, which take the lock.
void LINK_SERVER::signalConnection(bool connected) {
  LinkSignalCallback callback;
  void* context;
  {
    CriticalSectionGuard guard(_lock);
    callback = _signalCallback;
    context = _signalContext;
  }
  if (callback) callback(context, connected ? 1 : 0);
}

rapi::HRESULT LINK_SERVER::OnLogActive() {
  onConnected();
  return 0;
}

rapi::HRESULT LINK_SERVER::OnLogDisconnection() {
  onDisconnected();
  return 0;
}

// A connection error is treated just like a disconnection.
rapi::HRESULT LINK_SERVER::OnLogError() {
  onDisconnected();
  return 0;
}

void LINK_SERVER::onConnected() {
  bool notify = false;
  {
    CriticalSectionGuard guard(_lock);
    // A failed RAPI init leaves the link disconnected, and the connection is then not reported.
    if ((_objectState == OS_STARTING || _objectState == OS_STARTED) && _protocolState == PS_DISCONNECTED &&
        !win::FAILED(beginRapi())) {
      _protocolState = PS_CONNECTED;
      // During OS_STARTING nothing is reported here; the worker reports the connection once start
      // has settled.
      notify = _objectState == OS_STARTED;
    }
  }
  if (notify) signalConnection(true);
}

void LINK_SERVER::onDisconnected() {
  bool notify = false;
  {
    CriticalSectionGuard guard(_lock);
    if ((_objectState == OS_STARTING || _objectState == OS_STARTED) && _protocolState != PS_DISCONNECTED) {
      // endRapi runs before the state changes, so its closing launch still sees the old protocol
      // state.
      endRapi();
      _protocolState = PS_DISCONNECTED;
      notify = _objectState == OS_STARTED;
    }
  }
  if (notify) signalConnection(false);
}

win::DWORD LINK_SERVER::rapiThreadEntry(void* self) {
  if (!self) return kThreadNoObject;
  return static_cast<LINK_SERVER*>(self)->rapiThread();
}

win::DWORD LINK_SERVER::rapiThread() {
  for (;;) {
    {
      CriticalSectionGuard guard(_lock);
      if (_objectState != OS_STARTING) break;
    }
    win::Sleep(kStartPollMs);
  }
  bool report;
  {
    CriticalSectionGuard guard(_lock);
    // This catches a connection that arrived while start was still running, since onConnected does
    // not report in that phase.
    report = _objectState == OS_STARTED && _protocolState == PS_CONNECTED;
  }
  if (report) signalConnection(true);

  win::HANDLE events[2] = {_stopEventHandle, _rapiEventHandle};
  for (;;) {
    // The stop event comes first in the array, so when both events are set the wait returns the
    // stop.
    win::DWORD woken = win::WaitForMultipleObjects(2, events, win::FALSE, kIdleReportMs);
    if (woken == win::WAIT_FAILED) {
      linkLog(kLogError, "LM_1041\tEnd of LINK_SERVER::rapiThread.\tReturning: false");
      return kThreadWaitFailed;
    }
    if (woken == win::WAIT_OBJECT_0) return kThreadStopped;

    ProtocolState state;
    bool request;
    {
      CriticalSectionGuard guard(_lock);
      // During OS_STOPPING the worker does nothing and waits again; the stop event, already set or
      // about to be set, then ends the loop.
      if (_objectState != OS_STARTED) continue;
      state = _protocolState;
      request = _requestPending;
    }
    // A woken or timed-out worker handles a queued request first; otherwise it reports the
    // connection state, which gives the report about once a second.
    if (request)
      handleRequest();
    else
      signalConnection(state != PS_DISCONNECTED);
  }
}

void LINK_SERVER::handleRequest() {
  std::vector<unsigned char> packet;
  IoctlCallback callback;
  void* context;
  bool waitForProgram = false;
  bool gone;
  {
    CriticalSectionGuard guard(_lock);
    // The pending flag is cleared under the lock, so each accepted request is taken and completed
    // only once.
    if (!_requestPending) return;
    _requestPending = false;
    callback = _ioctlCallback;
    context = _ioctlContext;
    // The handheld may have gone away before the request could be sent.
    gone = _protocolState != PS_IOCTL || _objectState != OS_STARTED;
    if (!gone) {
      // A session that was ended is begun again before the packet is sent.
      if (_rapiUninitialised) (void)beginRapi();
      waitForProgram = startDesktopLink(kOpenToken);
      packet = _sendPacket;
    }
  }
  if (gone) {
    // A request whose handheld or link went away before sending still gets its one completion, as
    // a reset.
    callback(context, QVL_STATUS_CONNECTION_RESET, nullptr, 0);
    return;
  }
  // The handheld program needs a moment to open before the first request. A
  // stop meanwhile has ended the session, so the request then fails at once.
  if (waitForProgram) win::Sleep(kProgramOpenWaitMs);
  rapi::DWORD replyLength = 0;
  rapi::BYTE* reply = nullptr;
  win::HRESULT hr =
      rapi::CeRapiInvoke(kSettingsModule, kSettingsFunction, static_cast<rapi::DWORD>(packet.size()),
                         packet.data(), &replyLength, &reply, nullptr, 0);
  linkLog(kLogInfo, "LM_0427\tCurrent _protocolState: PS_IOCTL.\tCeRapiInvoke returned: %ld",
          static_cast<long>(hr));
  int status = QVL_STATUS_OK;
  {
    CriticalSectionGuard guard(_lock);
    // The reply buffer is freed at once on failure, so the callback gets no reply bytes and a
    // length of zero.
    if (win::FAILED(hr)) {
      linkLog(kLogFailure, "LM_2067\tCurrent _protocolState: PS_IOCTL. hResult: %ld", static_cast<long>(hr));
      // A handheld that went away during the request reset the connection,
      // whatever the call reported.
      bool reset =
          hr == rapi::RAPI_E_CONNECTION_RESET || _protocolState != PS_IOCTL || _objectState != OS_STARTED;
      status = reset ? QVL_STATUS_CONNECTION_RESET : QVL_STATUS_FAILED;
      reply = static_cast<rapi::BYTE*>(rapi::LocalFree(reply));
      replyLength = 0;
      endRapi();
    }
    // A disconnection while the request ran has already moved the state on.
    if (_protocolState == PS_IOCTL) _protocolState = PS_CONNECTED;
  }
  // The reply is valid only during the callback; it is freed right after, and LocalFree of a null
  // reply does nothing.
  callback(context, status, reply, static_cast<int>(replyLength));
  rapi::LocalFree(reply);
}

}  // namespace qvlink
