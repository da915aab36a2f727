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

// status 0 with the reply bytes (valid during the call only; length 0 when
// the handheld sent none), 752 when the connection was reset, 1 for any
// other failure.
typedef int (*IoctlCallback)(void* context, int status, const unsigned char* reply, int replyLength);

typedef struct LinkCallTable {
  // 0 started (*started set to 1); -1 started or callback null; -2 already
  // started; -3 the link could not be set up.
  int (*start)(LinkSignalCallback callback, void* context, int* started);
  // Stops the link and waits for its worker; nothing when not started.
  // Never call it from a link callback (it waits for the threads that run them).
  void (*stop)(void);
  // Ends the handheld session: 0 done or nothing to do; -2 not started or a
  // request in flight.
  int (*cancel)(void);
  // Queues one request: 0 queued; -1 no callback, or data and length do not
  // agree; -2 not started or a request in flight; 1 no handheld connected.
  int (*ioctl)(unsigned char command, const unsigned char* data, int length, IoctlCallback callback,
               void* context);
  // As cancel (the argument is not used).
  int (*done)(unsigned char ok);
} LinkCallTable;

// The export: fills the table; -1 for a null table, else 0.
typedef int (*QVLGetCallTableFunction)(LinkCallTable* table);
#define QVL_GET_CALL_TABLE_NAME "QVLGetCallTable"

// Statuses handed to an IoctlCallback besides 0.
#define QVL_STATUS_FAILED 1
#define QVL_STATUS_CONNECTION_RESET 752

#ifdef __cplusplus
}  // extern "C"
#endif
