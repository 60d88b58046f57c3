// The library's two entry points: kel_init, which the plug-in calls to get
// the engine object, and sei_create_se_interface, through which start-up
// validation verifies a queue. Nothing else is exported, and no exception
// leaves the library.
#include <memory>
#include <new>

#include "activation_store.h"
#include "config.h"
#include "engine.h"
#include "loadlib.h"
#include "plugins_util.h"
#include "property.h"

namespace ajp {
namespace {

// The block handed to the plug-in. `ops` must stay the first member, so the `kel_conn_data`
// pointer the plug-in holds is the Handle's own address; `Of` and `Destroy` cast it back on that
// basis.
struct Handle {
  kel_conn_data ops;  // first: the plug-in holds &ops
  // Created with new in `Start` and deleted in `Destroy` through a `unique_ptr`, after its
  // maintenance thread has been stopped.
  Engine *engine;
  // Loaded in `Start`, where the handle takes it over once the engine exists; `Destroy` frees it
  // only after the engine is gone.
  props_t *props;
};

// Valid only for pointers that `Start` handed out, because it reinterprets `&ops` as the whole
// Handle.
Engine &Of(kel_conn_data *ops) { return *reinterpret_cast<Handle *>(ops)->engine; }

// Runs `fn` and returns its result, but turns any exception into 1, so nothing thrown crosses into
// the C caller.
template <typename Fn>
int Guarded(Fn &&fn) {
  try {
    return fn();
  } catch (...) {
    return 1;
  }
}

// Every complete query gets "not protected" and result 0; a null argument gives 3, the result each
// entry point here uses for a missing argument.
int IsRequestProtected(kel_conn_data *ops, int *is_protected, kel_protect_query *query) {
  if (ops == nullptr || is_protected == nullptr || query == nullptr) return 3;
  *is_protected = 0;  // authentication stays with the web server and the clones
  return 0;
}

// There is nothing to protect, so this only checks its arguments.
int Protect(kel_conn_data *ops, kel_protect_stub *stub) {
  return ops == nullptr || stub == nullptr ? 3 : 0;
}

// The host and port arguments are ignored; only the URI, through `Engine::Claims`, decides whether
// the engine takes the request.
int IsServletUri(kel_conn_data *ops, int *is_servlet, const char *uri, const char *, int) {
  if (ops == nullptr || is_servlet == nullptr || uri == nullptr) return 3;
  *is_servlet = Of(ops).Claims(uri) ? 1 : 0;
  return 0;
}

int Service(kel_conn_data *ops, kel_service_stub *stub) {
  if (ops == nullptr || stub == nullptr) return 3;
  // `Engine::Service`'s own result passes through; only an exception it throws becomes 1.
  return Guarded([&] { return Of(ops).Service(stub); });
}

// Teardown goes in this order: engine, then properties, then the handle. Clearing `*ops`
// afterwards makes a second call on the same pointer return 3 instead of freeing twice.
int Destroy(kel_conn_data **ops) {
  if (ops == nullptr || *ops == nullptr) return 3;
  auto *handle = reinterpret_cast<Handle *>(*ops);
  {
    // Joins the maintenance thread before anything it uses goes.
    std::unique_ptr<Engine> engine(handle->engine);
    engine->StopMaintenance();
  }
  // The engine has already been deleted by the end of the block above, so the properties go only
  // after it.
  destroy_properties(handle->props, nullptr);
  delete handle;
  *ops = nullptr;
  return 0;
}

// The queues file of kel.tmp.dir, where the status page keeps the clones'
// activations; "" without kel.tmp.dir.
std::string QueuesFile(const props_t *props, kel_logger *logger) {
  // Without `kel.tmp.dir` the path is empty, so `Start` applies no saved activations.
  if (get_string_property(props, "kel.tmp.dir", nullptr, nullptr) == nullptr) return {};
  // `cfg_get_queues_file` writes into this fixed buffer of 4096 bytes. Any nonzero result gives an
  // empty path, the same as having no directory.
  char path[4096];
  unsigned size = sizeof path;
  return cfg_get_queues_file(props, path, &size, logger) == 0 ? std::string(path) : std::string();
}

// The results are 3 for a null argument, 2 for an adapter kind other than NSAPI (checked before
// any file is read), 1 for properties that cannot be read or an invalid configuration, and 0 once
// the engine runs.
int Start(kel_conn_data **engine_out, kel_init_data *init, int kind) {
  if (engine_out == nullptr || init == nullptr || init->boot_props == nullptr) return 3;
  kel_logger *logger = init->logger;
  if (kind != KEL_NSAPI_KIND) {
    kel_log(logger, KEL_LOG_ERROR, "ajp engine: unknown adapter kind %d\n", kind);
    return 2;
  }
  // From here until the handle takes them, this function owns the properties, so each failure path
  // below frees them.
  props_t *props = load_properties(init->boot_props, logger);
  if (props == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "ajp engine: cannot read %s\n", init->boot_props);
    return 1;
  }
  // An invalid configuration yields nothing, and `Start` fails with 1 without building an engine.
  std::optional<Config> config = ReadConfig(props, logger);
  if (!config) {
    destroy_properties(props, nullptr);
    return 1;
  }
  const std::string queues_file = QueuesFile(props, logger);
  // Saved activations change the configuration before the engine is built, so the engine starts
  // with the clone states that were kept.
  if (!queues_file.empty()) ApplySavedActivations(queues_file, *config, logger);
  // Held in a `unique_ptr` so that an exception before `release` frees the handle, while `Guarded`
  // in `kel_init` turns that exception into 1.
  auto handle = std::make_unique<Handle>();
  handle->engine = new Engine(std::move(*config), logger, queues_file);
  handle->props = props;
  handle->ops.kel_is_request_protected = IsRequestProtected;
  handle->ops.kel_protect = Protect;
  handle->ops.kel_is_servlet_uri = IsServletUri;
  handle->ops.kel_service = Service;
  handle->ops.kel_destroy = Destroy;
  // The configuration was moved into the engine, so the log reads the engine's copy.
  const Config &active = handle->engine->config();
  for (const QueueConfig &queue : active.queues) {
    for (const CloneConfig &clone : queue.clones) {
      kel_log(logger, KEL_LOG_INFORM,
              "ajp engine: queue %s clone%d: %s:%d route %s weight %d\n", queue.name.c_str(),
              clone.number, clone.host.c_str(), clone.port, clone.route.c_str(), clone.weight);
    }
  }
  // Maintenance starts only after every function pointer is set. `release` then hands ownership to
  // the plug-in as the address of `ops`, which `Destroy` takes back.
  handle->engine->StartMaintenance();
  *engine_out = &handle.release()->ops;
  return 0;
}

// The transport interface object: verify reads the queue as the engine
// will, and says which clones answer a CPING now.
struct Interface {
  // First member, so the `sei_interface` pointer the caller receives is the Interface's address,
  // which `DestroyInterface` casts back.
  sei_interface ops;
};

// Reads only the named queue. It returns 1 when `ReadQueue` rejects the queue and 0 otherwise: a
// clone that does not answer CPING lowers its log line to a warning but does not fail the check.
int Verify(sei_interface *self, const char *queue, props_t *props, kel_logger *logger) {
  if (self == nullptr || queue == nullptr || props == nullptr) return 3;
  return Guarded([&] {
    const std::optional<QueueConfig> config = ReadQueue(props, queue, logger);
    if (!config) return 1;
    for (const CloneConfig &clone : config->clones) {
      const bool answers = Probe(*config, clone);
      kel_log(logger, answers ? KEL_LOG_INFORM : KEL_LOG_WARNING,
              "ajp engine: queue %s clone%d (%s:%d) %s\n", queue, clone.number,
              clone.host.c_str(), clone.port,
              answers ? "answers CPING" : "does not answer CPING yet");
    }
    return 0;
  });
}

// The logger argument is unused; a null or already cleared pointer gives 3.
int DestroyInterface(sei_interface **self, kel_logger *) {
  if (self == nullptr || *self == nullptr) return 3;
  delete reinterpret_cast<Interface *>(*self);
  *self = nullptr;
  return 0;
}

}  // namespace
}  // namespace ajp

// Exported start-up entry; all of `Start` runs under `Guarded`, so an exception there returns 1.
extern "C" __attribute__((visibility("default"))) int kel_init(kel_conn_data **engine_out,
                                                             kel_init_data *init, int kind) {
  return ajp::Guarded([&] { return ajp::Start(engine_out, init, kind); });
}

// The properties are only checked for null here; `Verify` receives its own. The nothrow new turns
// an allocation failure into result 1 without an exception.
extern "C" __attribute__((visibility("default"))) int sei_create_se_interface(
    sei_interface **out, props_t *props, kel_logger *) {
  if (out == nullptr || props == nullptr) return 3;
  auto *object = new (std::nothrow) ajp::Interface{};
  if (object == nullptr) return 1;
  // The braces in the new expression value-initialised every other member of `ops`, so only these
  // two pointers are set.
  object->ops.sei_verify_interface_configuration = ajp::Verify;
  object->ops.sei_destroy = ajp::DestroyInterface;
  *out = &object->ops;
  return 0;
}
