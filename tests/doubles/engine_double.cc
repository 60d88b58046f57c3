// A servlet-engine library for tests: exports kel_init and hands back a fixed
// engine object. It records what kel_init was given and returns the result a
// test chose; see doubles.h for the controls. It links against nothing, as an
// engine would see only the plug-in's exported C interface.
#include <atomic>

#include "kel_records.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<int> g_init_result{0};
std::atomic<int> g_init_calls{0};
std::atomic<int> g_destroy_calls{0};
std::atomic<int> g_last_kind{-1};
std::atomic<kel_init_data *> g_last_init{nullptr};

// Request operations answer "not mine": the double claims no URI and protects
// nothing, so a host using it declines every request.
int is_request_protected(kel_conn_data *, int *is_protected, kel_protect_query *) {
  if (is_protected != nullptr) *is_protected = 0;
  return 0;
}
int protect(kel_conn_data *, kel_protect_stub *) { return 0; }
int is_servlet_uri(kel_conn_data *, int *is_servlet, const char *, const char *, int) {
  if (is_servlet != nullptr) *is_servlet = 0;
  return 0;
}
int service(kel_conn_data *, kel_service_stub *) { return 0; }
int destroy(kel_conn_data **engine) {
  g_destroy_calls.fetch_add(1);
  if (engine != nullptr) *engine = nullptr;
  return 0;
}

kel_conn_data g_engine = {nullptr, nullptr, is_request_protected, protect, is_servlet_uri, service,
                          nullptr, destroy};

}  // namespace

// The engine entry point: records init and kind; on the chosen result 0 stores
// the engine object.
DOUBLE_EXPORT int kel_init(kel_conn_data **engine_out, kel_init_data *init, int kind) {
  g_init_calls.fetch_add(1);
  g_last_init.store(init);
  g_last_kind.store(kind);
  const int result = g_init_result.load();
  if (result == 0 && engine_out != nullptr) *engine_out = &g_engine;
  return result;
}

DOUBLE_EXPORT void engine_double_set_init_result(int result) { g_init_result.store(result); }
DOUBLE_EXPORT int engine_double_init_calls(void) { return g_init_calls.load(); }
DOUBLE_EXPORT int engine_double_destroy_calls(void) { return g_destroy_calls.load(); }
DOUBLE_EXPORT int engine_double_last_kind(void) { return g_last_kind.load(); }
DOUBLE_EXPORT kel_init_data *engine_double_last_init(void) { return g_last_init.load(); }
DOUBLE_EXPORT kel_conn_data *engine_double_object(void) { return &g_engine; }
DOUBLE_EXPORT void engine_double_reset(void) {
  g_init_result.store(0);
  g_init_calls.store(0);
  g_destroy_calls.store(0);
  g_last_kind.store(-1);
  g_last_init.store(nullptr);
}
