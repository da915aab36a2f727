// The process's RAPI session: one connection on the session channel.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "rapi/rapi.h"
#include "rapi/socket.h"
#include "rapi/wire.h"
#include "win/error.h"

namespace rapi {
namespace {

// Held by shared_ptr so that CeRapiUninit can drop the global while a call in flight keeps the
// connection alive through its own copy.
struct Session {
  Socket socket;
  std::mutex io;  // one request and its reply at a time
  // Set only by roundTrip and never cleared; CeRapiInit replaces a broken session with a new one.
  std::atomic<bool> broken{false};
};

std::mutex g_sessionMutex;
std::shared_ptr<Session> g_session;
// The last error is per thread, read back by CeGetLastError.
thread_local DWORD t_lastError = 0;

std::shared_ptr<Session> currentSession() {
  std::lock_guard guard(g_sessionMutex);
  return g_session;
}

// A null pointer becomes an empty text, so it is sent as a zero-length field.
std::u16string textOf(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

// Sends one request and waits for its reply of the expected type. A broken
// connection marks the session so that every later call fails fast.
std::optional<wire::Bytes> roundTrip(Session& session, const wire::Bytes& request,
                                     wire::MessageType expected) {
  std::lock_guard guard(session.io);
  if (session.broken) return std::nullopt;
  std::optional<wire::Bytes> reply;
  if (sendFrame(session.socket.fd(), request)) reply = receiveFrame(session.socket.fd());
  if (reply) {
    wire::Reader reader(*reply);
    // The reply is returned unread, and callers skip its type byte again. A reply of the wrong
    // type breaks the session just as a failed send or receive does.
    if (reader.type() == expected) return reply;
  }
  session.broken = true;
  return std::nullopt;
}

}  // namespace

HRESULT CeRapiInit() {
  std::lock_guard guard(g_sessionMutex);
  // A healthy session is reused; a broken one is replaced by a new connection.
  if (g_session && !g_session->broken) return win::S_OK;
  auto socket = connectUnix(handheldSocketPath());
  if (!socket) return win::E_FAIL;
  auto session = std::make_shared<Session>();
  session->socket = std::move(*socket);
  auto hello =
      wire::Writer(wire::MessageType::Hello).u8(static_cast<std::uint8_t>(wire::Channel::Session)).take();
  auto reply = roundTrip(*session, hello, wire::MessageType::HelloReply);
  // On failure g_session is left as it was, and the new socket closes when the local session goes.
  if (!reply) return win::E_FAIL;
  wire::Reader reader(*reply);
  (void)reader.type();
  auto result = reader.i32();
  // A failing HRESULT from the handheld is returned unchanged; a reply without one yields E_FAIL.
  if (!result || win::FAILED(*result)) return result ? *result : win::E_FAIL;
  g_session = std::move(session);
  return win::S_OK;
}

HRESULT CeRapiUninit() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard guard(g_sessionMutex);
    // Moving out under the lock means later calls find no session; a second CeRapiUninit answers
    // E_FAIL.
    session = std::move(g_session);
  }
  if (!session) return win::E_FAIL;
  // A call blocked on the connection in another thread holds its own
  // reference; shutting the socket down makes that call return.
  session->socket.shutdownBoth();
  return win::S_OK;
}

DWORD CeGetLastError() { return t_lastError; }

BOOL CeCreateProcess(const WCHAR* applicationName, const WCHAR* commandLine, void*, void*, BOOL, DWORD, void*,
                     const WCHAR*, void*, PROCESS_INFORMATION* processInfo) {
  auto session = currentSession();
  if (!session) {
    t_lastError = win::ERROR_INVALID_HANDLE;
    return win::FALSE;
  }
  if (!applicationName) {
    t_lastError = win::ERROR_INVALID_PARAMETER;
    return win::FALSE;
  }
  auto request = wire::Writer(wire::MessageType::CreateProcess)
                     .text(textOf(applicationName))
                     .text(textOf(commandLine))
                     .take();
  auto reply = roundTrip(*session, request, wire::MessageType::CreateProcessReply);
  if (!reply) {
    // 10054 is the low 16 bits of RAPI_E_CONNECTION_RESET (0x2746).
    t_lastError = 10054;  // connection reset
    return win::FALSE;
  }
  wire::Reader reader(*reply);
  (void)reader.type();
  auto result = reader.i32();
  if (!result || win::FAILED(*result)) {
    // Only the code part of the HRESULT is kept; for example, 0x80070002 becomes 2.
    t_lastError = result ? static_cast<DWORD>(*result) & 0xFFFF : win::ERROR_GEN_FAILURE;
    return win::FALSE;
  }
  // The handles and ids are zeroed because the reply carries none.
  if (processInfo) *processInfo = PROCESS_INFORMATION{};
  t_lastError = 0;
  return win::TRUE;
}

HRESULT CeRapiInvoke(const WCHAR* dll, const WCHAR* function, DWORD inputLength, const BYTE* input,
                     DWORD* outputLength, BYTE** output, void*, DWORD) {
  // Cleared first so that every failing path leaves the output null and its length 0.
  if (outputLength) *outputLength = 0;
  if (output) *output = nullptr;
  if (!dll || !function || (inputLength > 0 && !input)) return win::E_INVALIDARG;
  auto session = currentSession();
  if (!session) return CERAPI_E_NOT_INITIALIZED;
  auto request = wire::Writer(wire::MessageType::Invoke)
                     .text(textOf(dll))
                     .text(textOf(function))
                     .bytes(input, inputLength)
                     .take();
  auto reply = roundTrip(*session, request, wire::MessageType::InvokeReply);
  if (!reply) return RAPI_E_CONNECTION_RESET;
  wire::Reader reader(*reply);
  (void)reader.type();
  auto result = reader.i32();
  auto bytes = reader.bytes();
  // A truncated reply is reported as a reset, although the session is not marked broken.
  if (!result || !bytes) return RAPI_E_CONNECTION_RESET;
  // When the caller passes no output pointers, any returned bytes are discarded while the result
  // is still returned.
  if (!bytes->empty() && output && outputLength) {
    // Allocated with malloc so that LocalFree's free matches it.
    auto* copy = static_cast<BYTE*>(std::malloc(bytes->size()));
    if (!copy) return win::E_OUTOFMEMORY;
    std::memcpy(copy, bytes->data(), bytes->size());
    *output = copy;
    *outputLength = static_cast<DWORD>(bytes->size());
  }
  // The handheld's own HRESULT is returned, even a failing one, together with any output copied
  // above.
  return *result;
}

void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace rapi
