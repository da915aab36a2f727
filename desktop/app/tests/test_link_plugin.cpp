// A link plug-in for the program's tests: start answers from the script,
// requests are answered or refused from the script, and every entry records
// that it was called.
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qvlink/LinkCallTable.h"
#include "test_link_control.h"

namespace {

qvtest::TestLinkControl g_control;
// The program calls ioctl from its block threads too.
std::mutex g_lock;

// The threads that deliver replies; stop waits for them, as the real link
// waits for its worker.
struct ReplyThreads {
  std::vector<std::thread> threads;
  void joinAll() {
    std::vector<std::thread> running;
    {
      const std::lock_guard<std::mutex> guard(g_lock);
      running.swap(threads);
    }
    for (auto& thread : running) thread.join();
  }
  ~ReplyThreads() { joinAll(); }
};
ReplyThreads g_replies;

void record(std::string call) {
  const std::lock_guard<std::mutex> guard(g_lock);
  g_control.calls.push_back(std::move(call));
}

int start(LinkSignalCallback callback, void* context, int* started) {
  record("start");
  if (g_control.startResult == 0 && started != nullptr) *started = 1;
  if (g_control.startResult == 0 && g_control.connectedAtStart && callback != nullptr) {
    (void)callback(context, 1);
  }
  return g_control.startResult;
}
void stop() {
  record("stop");
  g_replies.joinAll();
}
int cancel() {
  record("cancel");
  return 0;
}
int ioctl(unsigned char command, const unsigned char*, int, IoctlCallback callback, void* context) {
  std::unique_lock<std::mutex> guard(g_lock);
  g_control.calls.push_back("ioctl(" + std::to_string(command) + ")");
  auto& queue = g_control.requests[command];
  if (queue.empty()) return QVL_NOT_CONNECTED;
  qvtest::TestLinkControl::Request request = std::move(queue.front());
  queue.pop_front();
  if (request.meanwhile) {
    guard.unlock();
    request.meanwhile();
    guard.lock();
  }
  if (request.result != QVL_OK || !request.answered || callback == nullptr) return request.result;
  g_replies.threads.emplace_back([request = std::move(request), callback, context] {
    (void)callback(context, request.status, request.reply.empty() ? nullptr : request.reply.data(),
                   static_cast<int>(request.reply.size()));
  });
  return QVL_OK;
}
int done(unsigned char ok) {
  record("done(" + std::to_string(ok) + ")");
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
