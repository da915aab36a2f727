// The handheld connection manager: a sink advised on it hears when a
// handheld appears (OnLogActive) and when it goes away (OnLogDisconnection).
//
// Here a handheld is the emulator listening on the handheld socket (see
// socket.h). The manager keeps one presence connection to it; it is made as
// soon as the emulator listens and its loss (the emulator stopped or closed
// it) is the disconnection. Notifications arrive on the manager's own thread,
// never inside Advise; once Unadvise has returned no notification is running
// or will come for that sink.
#pragma once

#include "rapi/com.h"

namespace rapi {

inline constexpr CLSID CLSID_DccMan = {
    0x499C0C20, 0xA766, 0x11CF, {0x80, 0x11, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x78}};
inline constexpr IID IID_IDccMan = {
    0xA7B88841, 0xA812, 0x11CF, {0x80, 0x11, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x78}};
inline constexpr IID IID_IDccManSink = {
    0xA7B88840, 0xA812, 0x11CF, {0x80, 0x11, 0x00, 0xA0, 0xC9, 0x0A, 0x8F, 0x78}};

class IDccManSink : public IUnknown {
 public:
  virtual HRESULT OnLogIpAddr(DWORD ipAddress) = 0;
  virtual HRESULT OnLogTerminated() = 0;
  virtual HRESULT OnLogActive() = 0;
  virtual HRESULT OnLogInactive() = 0;
  virtual HRESULT OnLogAnswered() = 0;
  virtual HRESULT OnLogListen() = 0;
  virtual HRESULT OnLogDisconnection() = 0;
  virtual HRESULT OnLogError() = 0;

 protected:
  ~IDccManSink() = default;
};

class IDccMan : public IUnknown {
 public:
  virtual HRESULT Advise(IDccManSink* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;

 protected:
  ~IDccMan() = default;
};

}  // namespace rapi
