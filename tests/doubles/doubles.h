// Test-side controls of the test-double libraries built in this folder.
//
// The libraries (paths from compile definitions, see CMakeLists.txt):
//   ENGINE_DOUBLE_PATH       exports kel_init; hands back a fixed engine
//                            object whose request operations claim nothing.
//   TRANSPORT_DOUBLE_A_PATH, TRANSPORT_DOUBLE_B_PATH
//                            two copies of one transport library, each with
//                            its own state; export "sei_create_se_interface".
//   NO_SYMBOL_DOUBLE_PATH    loads, exports neither entry point.
//   TEST_DOUBLES_DIR         the folder that holds them all, and
//   *_FILE                   each library's file name in it.
//
// A control opens the library the way the product's loader does (the dynamic
// loader hands back the same instance), so the test sees and steers the state
// of exactly the copy the code under test uses. Libraries are never unloaded.
#ifndef NS_TEST_DOUBLES_H
#define NS_TEST_DOUBLES_H

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "kel_records.h"

namespace doubles {

// Looks name up in the library at path; throws when either is missing.
template <typename Fn>
Fn lookup(const char *path, const char *name) {
  void *handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot load ") + path);
  void *symbol = dlsym(handle, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("no ") + name + " in " + path);
  return reinterpret_cast<Fn>(symbol);
}

// The engine double: kel_init returns the chosen result (0 by default) and,
// on 0, stores the double's engine object.
class EngineDouble {
 public:
  explicit EngineDouble(const char *path = ENGINE_DOUBLE_PATH) : path_(path) {}
  void reset() const { call<void (*)()>("engine_double_reset")(); }
  void set_init_result(int result) const {
    call<void (*)(int)>("engine_double_set_init_result")(result);
  }
  int init_calls() const { return call<int (*)()>("engine_double_init_calls")(); }
  int destroy_calls() const { return call<int (*)()>("engine_double_destroy_calls")(); }
  int last_kind() const { return call<int (*)()>("engine_double_last_kind")(); }
  kel_init_data *last_init() const {
    return call<kel_init_data *(*)()>("engine_double_last_init")();
  }
  kel_conn_data *object() const { return call<kel_conn_data *(*)()>("engine_double_object")(); }
  kel_init_fn kel_init() const { return call<kel_init_fn>("kel_init"); }

 private:
  template <typename Fn>
  Fn call(const char *name) const {
    return lookup<Fn>(path_, name);
  }
  const char *path_;
};

// A transport double: "sei_create_se_interface" fails with the chosen create
// result, else makes an interface object whose verify operation returns the
// chosen verify result (0 by default: accepted) and whose destroy operation
// frees it and counts.
class TransportDouble {
 public:
  explicit TransportDouble(const char *path) : path_(path) {}
  void reset() const { call<void (*)()>("transport_double_reset")(); }
  void set_create_result(int result) const {
    call<void (*)(int)>("transport_double_set_create_result")(result);
  }
  void set_verify_result(int result) const {
    call<void (*)(int)>("transport_double_set_verify_result")(result);
  }
  int created() const { return call<int (*)()>("transport_double_created")(); }
  int verified() const { return call<int (*)()>("transport_double_verified")(); }
  int destroyed() const { return call<int (*)()>("transport_double_destroyed")(); }
  std::string last_queue() const {
    char buffer[256];
    call<void (*)(char *, unsigned)>("transport_double_last_queue")(buffer, sizeof buffer);
    return buffer;
  }

 private:
  template <typename Fn>
  Fn call(const char *name) const {
    return lookup<Fn>(path_, name);
  }
  const char *path_;
};

}  // namespace doubles

#endif  // NS_TEST_DOUBLES_H
