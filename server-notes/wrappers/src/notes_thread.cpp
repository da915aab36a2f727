/*
 * Starts and ends the Notes runtime for the calling thread, logging each step with the thread id.
 * A failed start is only logged with its status and not returned, so callers cannot detect it.
 */
#include "qvnotes/notes_thread.h"

#include "notes/runtime.h"
#include "qvlog/Log.h"
#include "win/thread.h"

namespace qvnotes {

void initNotesThread() {
  Log(qvlog::kLogInfo, "LM_6000\tInitializing lotus notes for current thread.  Thread id %d",
      static_cast<int>(win::GetCurrentThreadId()));
  if (notes::STATUS status = notes::NotesInitThread(); status != notes::NOERROR) {
    Log(qvlog::kLogFailure, "LM_6500\tError initializing thread.  Error code is %d",
        static_cast<int>(status));
  }
}

void termNotesThread() {
  Log(qvlog::kLogInfo, "LM_6001\tUnitializing lotus notes for current thread.  Thread id %d",
      static_cast<int>(win::GetCurrentThreadId()));
  notes::NotesTermThread();
}

}  // namespace qvnotes
