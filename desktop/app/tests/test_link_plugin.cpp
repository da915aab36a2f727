// A link plug-in for the program's tests: start answers from the script and
// every entry records that it was called.
#include "qvlink/LinkCallTable.h"
#include "test_link_control.h"

namespace {

qvtest::TestLinkControl g_control;

int start(LinkSignalCallback, void*, int* started) {
  g_control.calls.emplace_back("start");
  if (g_control.startResult == 0 && started != nullptr) *started = 1;
  return g_control.startResult;
}
void stop() { g_control.calls.emplace_back("stop"); }
int cancel() {
  g_control.calls.emplace_back("cancel");
  return 0;
}
int ioctl(unsigned char, const unsigned char*, int, IoctlCallback, void*) {
  g_control.calls.emplace_back("ioctl");
  return 1;
}
int done(unsigned char) {
  g_control.calls.emplace_back("done");
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) qvtest::TestLinkControl* QVTestLinkControl() {
  return &g_control;
}

extern "C" __attribute__((visibility("default"))) int QVLGetCallTable(LinkCallTable* table) {
  if (table == nullptr) return -1;
  table->start = &start;
  table->stop = &stop;
  table->cancel = &cancel;
  table->ioctl = &ioctl;
  table->done = g_control.leaveDoneNull ? nullptr : &done;
  return g_control.entryResult;
}
