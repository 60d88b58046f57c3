// Engine object creation, transport create functions by interface type, and
// the verification of a queue by its transport library.
#include "loadlib.h"

#include <array>
#include <atomic>

#include "config.h"
#include "kel_logger.h"
#include "loadlib_internal.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kWrongInput = 3;
constexpr int kErrorAndTrace = KEL_LOG_ERROR | KEL_LOG_TRACE;

// Library paths and the loader's error text, as every caller sizes them.
constexpr unsigned kPathCapacity = 1024;
constexpr int kErrorTextLimit = 255;

struct TransportLibrary {
  const char *key;
  const char *default_file;
};

// Indexed by interface type (KEL_IF_JNI .. KEL_IF_IIOP).
constexpr std::array<TransportLibrary, 4> kTransportLibraries{{
    {"kel.library.in.jni", "brminj.dll"},
    {"kel.library.out", "brmoutc.dll"},
    {"kel.library.in.msjvm", "brminm.dll"},
    {"kel.library.iiop", "brmiiop.dll"},
}};

// One create function per type. Slots are read and filled from any thread; a
// filled slot is never cleared, so a function once found stays in use.
std::array<std::atomic<sei_create_se_interface_fn>, kTransportLibraries.size()> g_create_funcs{};

// Every message of kelu_get_create_func_by_type names this function, the text
// that readers of the logs search for.
constexpr const char *kCreateFuncLogName = "cfg_get_interface_type_by_name";

// Loads the transport library of type and looks up its create function.
sei_create_se_interface_fn load_create_func(props_t *properties, int type, kel_logger *logger) {
  const TransportLibrary &library = kTransportLibraries[static_cast<size_t>(type)];
  char path[kPathCapacity];
  unsigned capacity = sizeof path;
  if (cfg_get_kel_lib(properties, library.key, library.default_file, path, &capacity, logger) !=
      kOk) {
    kel_log(logger, kErrorAndTrace, "Error : in %s can not get the kel lib [%s]\n",
            kCreateFuncLogName, library.key);
    return nullptr;
  }
  kel_log(logger, KEL_LOG_TRACE, "in %s name of kel lib is [%s]\n", kCreateFuncLogName, path);

  char error_text[kErrorTextLimit + 1];
  void *handle = nullptr;
  if (const int code = DosLoadModule(error_text, kErrorTextLimit, path, &handle); code != kOk) {
    kel_log(logger, KEL_LOG_ERROR, "Error %d loading transport layer library [%s]: %s\n", code,
            path, error_text);
    return nullptr;
  }
  kel_proc create = nullptr;
  if (const int code = DosQueryProcAddr(handle, 1, "sei_create_se_interface", &create);
      code != kOk) {
    kel_log(logger, KEL_LOG_ERROR, "Error loading function pointer for [%s] from [%s]: Error %d\n",
            "sei_create_se_interface", path, code);
    return nullptr;
  }
  return reinterpret_cast<sei_create_se_interface_fn>(create);
}

}  // namespace

void kelu_reset_create_func_cache() {
  for (auto &slot : g_create_funcs) slot.store(nullptr, std::memory_order_release);
}

extern "C" int kelu_get_create_func_by_type(props_t *properties, int type,
                                            sei_create_se_interface_fn *out, kel_logger *logger) {
  if (properties == nullptr || out == nullptr || type < 0 ||
      type >= static_cast<int>(kTransportLibraries.size())) {
    kel_log(logger, kErrorAndTrace, "Error : wrong input to %s\n", kCreateFuncLogName);
    return kWrongInput;
  }
  auto &slot = g_create_funcs[static_cast<size_t>(type)];
  if (auto cached = slot.load(std::memory_order_acquire); cached != nullptr) {
    *out = cached;
    return kOk;
  }
  // Threads racing here each load the library (the loader hands out the same
  // one) and store the same function.
  *out = load_create_func(properties, type, logger);
  if (*out == nullptr) return kFailed;
  slot.store(*out, std::memory_order_release);
  return kOk;
}

extern "C" int kelu_get_kel_init_func(props_t *properties, kel_init_fn *out, kel_logger *logger) {
  if (properties == nullptr || out == nullptr) {
    kel_log(logger, kErrorAndTrace, "Error : wrong input to %s\n", "kelu_get_kel_init_func");
    return kWrongInput;
  }
  *out = nullptr;
  char path[kPathCapacity];
  unsigned capacity = sizeof path;
  if (cfg_get_kel_commonserv_lib(properties, path, &capacity, logger) != kOk) {
    kel_log(logger, kErrorAndTrace, "Error : in %s can not get the kel router lib\n",
            "kelu_get_kel_init_func");
    return kFailed;
  }
  kel_log(logger, KEL_LOG_TRACE, "in %s name of the kel common lib is [%s]\n",
          "kelu_get_kel_init_func", path);

  char error_text[kErrorTextLimit + 1];
  void *handle = nullptr;
  if (const int code = DosLoadModule(error_text, kErrorTextLimit, path, &handle); code != kOk) {
    kel_log(logger, KEL_LOG_ERROR, "Error %d loading kel router library [%s]: %s\n", code, path,
            error_text);
    return kFailed;
  }
  kel_proc init = nullptr;
  if (const int code = DosQueryProcAddr(handle, 1, "kel_init", &init); code != kOk) {
    kel_log(logger, KEL_LOG_ERROR, "Error loading function pointer for [%s] from [%s]: Error %d\n",
            "kel_init", path, code);
    return kFailed;
  }
  *out = reinterpret_cast<kel_init_fn>(init);
  return kOk;
}

extern "C" int kelu_create_kel_obj(props_t *properties, kel_conn_data **engine_out,
                                   kel_init_data *init, int kind, kel_logger *logger) {
  if (properties == nullptr || engine_out == nullptr || init == nullptr) {
    kel_log(logger, kErrorAndTrace, "Error : wrong input to %s\n", "kelu_create_kel_obj");
    return kWrongInput;
  }
  kel_init_fn init_fn = nullptr;
  if (kelu_get_kel_init_func(properties, &init_fn, logger) != kOk) {
    kel_log(logger, kErrorAndTrace, "Error : in %s can not locate kel init method\n",
            "kelu_create_kel_obj");
    return kFailed;
  }
  // The engine logs through the logger of the init record.
  return init_fn(engine_out, init, kind);
}

extern "C" int kelu_validate_queue_props_value(props_t *properties, const char *queue,
                                               kel_logger *logger) {
  constexpr const char *kSelf = "kelu_validate_queue_props_value";
  constexpr const char *kFailedStep = "Error : in %s, %s failed\n";
  if (properties == nullptr || queue == nullptr) {
    kel_log(logger, kErrorAndTrace, "Error : wrong input to %s\n", kSelf);
    return kWrongInput;
  }
  kel_log(logger, KEL_LOG_TRACE, "Validating properties for queue named %s...", queue);

  int type = 0;
  if (cfg_get_interface_type_by_name(properties, queue, &type, logger) != kOk) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "cfg_get_interface_type_by_name");
    return kFailed;
  }
  sei_create_se_interface_fn create = nullptr;
  if (kelu_get_create_func_by_type(properties, type, &create, logger) != kOk) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "kelu_get_create_func_by_type");
    return kFailed;
  }
  sei_interface *object = nullptr;
  const bool created = create(&object, properties, logger) == kOk && object != nullptr;
  // An object without a verify operation cannot vouch for the queue.
  if (!created || object->sei_verify_interface_configuration == nullptr) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "creat_func");
    if (created && object->sei_destroy != nullptr) object->sei_destroy(&object, logger);
    return kFailed;
  }
  const int code = object->sei_verify_interface_configuration(object, queue, properties, logger);
  // The object lives only for the verification, whatever its verdict.
  if (object->sei_destroy != nullptr) object->sei_destroy(&object, logger);
  if (code != kOk) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "sei_verify_interface_configuration");
    return code;
  }
  return kOk;
}
