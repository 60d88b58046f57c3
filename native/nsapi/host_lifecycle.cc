// magnus_atrestart and systhread_start.
#include "host_lifecycle.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host_internal.h"

namespace nsapi_host {
namespace {

struct Hook {
  void (*fn)(void *);
  void *data;
};

// What a real server gives a thread started with stack size 0.
constexpr std::size_t kDefaultStackSize = 64 * 1024;

struct Hooks {
  std::mutex mutex;
  std::vector<Hook> waiting;
};

Hooks &hooks() {
  static Hooks instance;
  return instance;
}

struct ThreadStart {
  void (*fn)(void *);
  void *arg;
};

void *thread_main(void *raw) {
  const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(raw));
  start->fn(start->arg);
  return nullptr;
}

}  // namespace

std::size_t run_restart_hooks() {
  std::vector<Hook> due;
  {
    auto &h = hooks();
    std::lock_guard lock(h.mutex);
    due.swap(h.waiting);
  }
  // Last registered first, as a stopping server runs them; outside the lock,
  // since a hook may register another.
  for (auto hook = due.rbegin(); hook != due.rend(); ++hook) hook->fn(hook->data);
  return due.size();
}

std::size_t pending_restart_hooks() {
  auto &h = hooks();
  std::lock_guard lock(h.mutex);
  return h.waiting.size();
}

namespace impl {

void magnus_atrestart(void (*fn)(void *), void *data) {
  // It cannot fail; a null function is nothing to run.
  if (fn == nullptr) return;
  auto &h = hooks();
  std::lock_guard lock(h.mutex);
  h.waiting.push_back({fn, data});
}

SYS_THREAD systhread_start(int, int stack_size, void (*fn)(void *), void *arg) {
  if (fn == nullptr) return nullptr;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const std::size_t wanted = stack_size > 0 ? static_cast<std::size_t>(stack_size) : kDefaultStackSize;
  pthread_attr_setstacksize(&attr, std::max(wanted, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
  auto start = std::make_unique<ThreadStart>(ThreadStart{fn, arg});
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return nullptr;
  static_cast<void>(start.release());  // the thread owns it now
  return reinterpret_cast<void *>(static_cast<std::uintptr_t>(thread));
}

}  // namespace impl
}  // namespace nsapi_host
