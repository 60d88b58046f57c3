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
  nsapi_restart_fn fn;
  void *data;
};

struct Hooks {
  std::mutex mutex;
  std::vector<Hook> waiting;
};

Hooks &hooks() {
  static Hooks instance;
  return instance;
}

struct ThreadStart {
  nsapi_thread_fn fn;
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
  // Outside the lock: a hook may register another.
  for (const Hook &hook : due) hook.fn(hook.data);
  return due.size();
}

std::size_t pending_restart_hooks() {
  auto &h = hooks();
  std::lock_guard lock(h.mutex);
  return h.waiting.size();
}

namespace impl {

int magnus_atrestart(nsapi_restart_fn fn, void *data) {
  if (fn == nullptr) return -1;
  auto &h = hooks();
  std::lock_guard lock(h.mutex);
  h.waiting.push_back({fn, data});
  return 0;
}

void *systhread_start(int, int stack_size, nsapi_thread_fn fn, void *arg) {
  if (fn == nullptr) return nullptr;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attr, std::max(static_cast<std::size_t>(stack_size), least));
  }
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
