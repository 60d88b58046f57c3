// A transport library for tests: exports "sei_create_se_interface", whose
// interface object verifies a queue with the result a test chose (0 accepts)
// and counts creations, verifications and destructions. See doubles.h for the
// controls. Built several times under different names, each copy with its own
// state; it links against nothing.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "loadlib.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_create_result{0};
std::atomic<int> g_verify_result{0};
std::atomic<int> g_created{0};
std::atomic<int> g_verified{0};
std::atomic<int> g_destroyed{0};
std::mutex g_queue_mutex;
std::string g_last_queue;  // guarded by g_queue_mutex

int verify(sei_interface *, const char *queue, props_t *, kel_logger *) {
  {
    std::lock_guard lock(g_queue_mutex);
    g_last_queue = queue != nullptr ? queue : "";
  }
  g_verified.fetch_add(1);
  return g_verify_result.load();
}

int destroy(sei_interface **self, kel_logger *) {
  if (self == nullptr || *self == nullptr) return 3;
  delete *self;
  *self = nullptr;
  g_destroyed.fetch_add(1);
  return 0;
}

}  // namespace

DOUBLE_EXPORT int sei_create_se_interface(sei_interface **out, props_t *, kel_logger *) {
  if (out == nullptr) return 3;
  *out = nullptr;
  if (const int result = g_create_result.load(); result != 0) return result;
  *out = new (std::nothrow) sei_interface{nullptr, verify, nullptr, destroy};
  if (*out == nullptr) return 1;
  g_created.fetch_add(1);
  return 0;
}

DOUBLE_EXPORT void transport_double_set_create_result(int result) { g_create_result.store(result); }
DOUBLE_EXPORT void transport_double_set_verify_result(int result) { g_verify_result.store(result); }
DOUBLE_EXPORT int transport_double_created(void) { return g_created.load(); }
DOUBLE_EXPORT int transport_double_verified(void) { return g_verified.load(); }
DOUBLE_EXPORT int transport_double_destroyed(void) { return g_destroyed.load(); }
// Copies the last verified queue name into buffer (size bytes, zero included).
DOUBLE_EXPORT void transport_double_last_queue(char *buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return;
  std::lock_guard lock(g_queue_mutex);
  const size_t length = g_last_queue.size() < size - 1 ? g_last_queue.size() : size - 1;
  std::memcpy(buffer, g_last_queue.data(), length);
  buffer[length] = '\0';
}
DOUBLE_EXPORT void transport_double_reset(void) {
  g_create_result.store(0);
  g_verify_result.store(0);
  g_created.store(0);
  g_verified.store(0);
  g_destroyed.store(0);
  std::lock_guard lock(g_queue_mutex);
  g_last_queue.clear();
}
