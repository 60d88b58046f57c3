// Engine object creation, transport create functions by interface type, and
// the verification of a queue by its transport library.
#include "loadlib.h"

#include <array>
#include <atomic>

#include "config.h"
#include "config_internal.h"
#include "config_table.h"
#include "kel_logger.h"
#include "loadlib_internal.h"
#include "results.h"
#include "symbol_loader.h"

namespace {

namespace cfg = kel::config;
using cfg::kTransportLibraries;
using kel::LoadStatus;
using kel::to_c;

constexpr int kErrorAndTrace = KEL_LOG_ERROR | KEL_LOG_TRACE;

// Library paths, as every caller sizes them.
constexpr unsigned kPathCapacity = 1024;

// One create function per type. Slots are read and filled from any thread; a
// filled slot is never cleared, so a function once found stays in use.
std::array<std::atomic<sei_create_se_interface_fn>, kTransportLibraries.size()> g_create_funcs{};

// Every message of kelu_get_create_func_by_type names this function, the text
// that readers of the logs search for.
constexpr const char *kCreateFuncLogName = "cfg_get_interface_type_by_name";

// Loads the transport library of type and looks up its create function.
sei_create_se_interface_fn load_create_func(props_t *properties, int type, kel_logger *logger) {
  const cfg::Setting &library = *kTransportLibraries[static_cast<size_t>(type)];
  const cfg::Key key(library, nullptr);
  char path[kPathCapacity];
  unsigned capacity = sizeof path;
  if (cfg_get_kel_lib(properties, key.c_str(), library.text, path, &capacity, logger) !=
      to_c(LoadStatus::kOk)) {
    kel_log(logger, kErrorAndTrace, "Error : in %s can not get the kel lib [%s]\n",
            kCreateFuncLogName, key.c_str());
    return nullptr;
  }
  kel_log(logger, KEL_LOG_TRACE, "in %s name of kel lib is [%s]\n", kCreateFuncLogName, path);
  return reinterpret_cast<sei_create_se_interface_fn>(
      kel::loader::load_symbol(path, "sei_create_se_interface", "transport layer library", logger));
}

}  // namespace

void kelu_reset_create_func_cache() {
  for (auto &slot : g_create_funcs) slot.store(nullptr, std::memory_order_release);
}

extern "C" int kelu_get_create_func_by_type(props_t *properties, int type,
                                            sei_create_se_interface_fn *out, kel_logger *logger) {
  if (properties == nullptr || out == nullptr || type < 0 ||
      type >= static_cast<int>(kTransportLibraries.size()))
    return to_c(kel::wrong_input<LoadStatus>(kCreateFuncLogName, logger));
  auto &slot = g_create_funcs[static_cast<size_t>(type)];
  if (auto cached = slot.load(std::memory_order_acquire); cached != nullptr) {
    *out = cached;
    return to_c(LoadStatus::kOk);
  }
  // Threads racing here each load the library (the loader hands out the same
  // one) and store the same function.
  *out = load_create_func(properties, type, logger);
  if (*out == nullptr) return to_c(LoadStatus::kFailed);
  slot.store(*out, std::memory_order_release);
  return to_c(LoadStatus::kOk);
}

extern "C" int kelu_get_kel_init_func(props_t *properties, kel_init_fn *out, kel_logger *logger) {
  if (properties == nullptr || out == nullptr)
    return to_c(kel::wrong_input<LoadStatus>("kelu_get_kel_init_func", logger));
  *out = nullptr;
  char path[kPathCapacity];
  unsigned capacity = sizeof path;
  if (cfg_get_kel_commonserv_lib(properties, path, &capacity, logger) != to_c(LoadStatus::kOk)) {
    kel_log(logger, kErrorAndTrace, "Error : in %s can not get the kel router lib\n",
            "kelu_get_kel_init_func");
    return to_c(LoadStatus::kFailed);
  }
  kel_log(logger, KEL_LOG_TRACE, "in %s name of the kel common lib is [%s]\n",
          "kelu_get_kel_init_func", path);
  *out = reinterpret_cast<kel_init_fn>(
      kel::loader::load_symbol(path, "kel_init", "kel router library", logger));
  return to_c(*out != nullptr ? LoadStatus::kOk : LoadStatus::kFailed);
}

extern "C" int kelu_create_kel_obj(props_t *properties, kel_conn_data **engine_out,
                                   kel_init_data *init, int kind, kel_logger *logger) {
  if (properties == nullptr || engine_out == nullptr || init == nullptr)
    return to_c(kel::wrong_input<LoadStatus>("kelu_create_kel_obj", logger));
  kel_init_fn init_fn = nullptr;
  if (kelu_get_kel_init_func(properties, &init_fn, logger) != to_c(LoadStatus::kOk)) {
    kel_log(logger, kErrorAndTrace, "Error : in %s can not locate kel init method\n",
            "kelu_create_kel_obj");
    return to_c(LoadStatus::kFailed);
  }
  // The engine logs through the logger of the init record.
  return init_fn(engine_out, init, kind);
}

extern "C" int kelu_validate_queue_props_value(props_t *properties, const char *queue,
                                               kel_logger *logger) {
  constexpr const char *kSelf = "kelu_validate_queue_props_value";
  constexpr const char *kFailedStep = "Error : in %s, %s failed\n";
  if (properties == nullptr || queue == nullptr)
    return to_c(kel::wrong_input<LoadStatus>(kSelf, logger));
  kel_log(logger, KEL_LOG_TRACE, "Validating properties for queue named %s...", queue);

  int type = 0;
  if (cfg_get_interface_type_by_name(properties, queue, &type, logger) != to_c(kel::Status::kOk)) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "cfg_get_interface_type_by_name");
    return to_c(LoadStatus::kFailed);
  }
  sei_create_se_interface_fn create = nullptr;
  if (kelu_get_create_func_by_type(properties, type, &create, logger) != to_c(LoadStatus::kOk)) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "kelu_get_create_func_by_type");
    return to_c(LoadStatus::kFailed);
  }
  sei_interface *object = nullptr;
  // The transport's own codes: 0 is success.
  const bool created = create(&object, properties, logger) == 0 && object != nullptr;
  // An object without a verify operation cannot vouch for the queue.
  if (!created || object->sei_verify_interface_configuration == nullptr) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "creat_func");
    if (created && object->sei_destroy != nullptr) object->sei_destroy(&object, logger);
    return to_c(LoadStatus::kFailed);
  }
  const int code = object->sei_verify_interface_configuration(object, queue, properties, logger);
  // The object lives only for the verification, whatever its verdict.
  if (object->sei_destroy != nullptr) object->sei_destroy(&object, logger);
  if (code != 0) {
    kel_log(logger, kErrorAndTrace, kFailedStep, kSelf, "sei_verify_interface_configuration");
    return code;
  }
  return to_c(LoadStatus::kOk);
}
