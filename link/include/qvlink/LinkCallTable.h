// The link plug-in's call table. The program loads "QVLink.dll", looks up
// QVLGetCallTable by name and reaches the link only through these entries.
// Callbacks take the caller's context first; the link ignores their results.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// connected: 1 when a handheld is connected, 0 when not. Called on the link's
// threads: after start, on every change and about once a second while idle.
typedef int (*LinkSignalCallback)(void* context, unsigned char connected);

// status QVL_STATUS_OK with the reply bytes (valid during the call only;
// length 0 when the handheld sent none), QVL_STATUS_CONNECTION_RESET when
// the connection was reset, QVL_STATUS_FAILED for any other failure.
typedef int (*IoctlCallback)(void* context, int status, const unsigned char* reply, int replyLength);

// Results of the table entries.
#define QVL_OK 0
// A null pointer or callback, or data and length that do not agree.
#define QVL_INVALID_ARGUMENT (-1)
// Already started, not started, or a request in flight.
#define QVL_WRONG_STATE (-2)
#define QVL_SETUP_FAILED (-3)
#define QVL_NOT_CONNECTED 1

typedef struct LinkCallTable {
  // QVL_OK started (*started set to 1); QVL_INVALID_ARGUMENT started or
  // callback null; QVL_WRONG_STATE already started; QVL_SETUP_FAILED the link
  // could not be set up.
  int (*start)(LinkSignalCallback callback, void* context, int* started);
  // Stops the link and waits for its worker; nothing when not started.
  // Never call it from a link callback (it waits for the threads that run them).
  void (*stop)(void);
  // Ends the handheld session: QVL_OK done or nothing to do; QVL_WRONG_STATE
  // not started or a request in flight.
  int (*cancel)(void);
  // Queues one request: QVL_OK queued; QVL_INVALID_ARGUMENT no callback, or
  // data and length do not agree; QVL_WRONG_STATE not started or a request
  // in flight; QVL_NOT_CONNECTED no handheld connected.
  int (*ioctl)(unsigned char command, const unsigned char* data, int length, IoctlCallback callback,
               void* context);
  // As cancel (the argument is not used).
  int (*done)(unsigned char ok);
} LinkCallTable;

// The export: fills the table; QVL_INVALID_ARGUMENT for a null table, else
// QVL_OK.
typedef int (*QVLGetCallTableFunction)(LinkCallTable* table);
#define QVL_GET_CALL_TABLE_NAME "QVLGetCallTable"

// Statuses handed to an IoctlCallback.
#define QVL_STATUS_OK 0
#define QVL_STATUS_FAILED 1
#define QVL_STATUS_CONNECTION_RESET 752

#ifdef __cplusplus
}  // extern "C"
#endif
