// The engine's entry point and its operations: start-up from the bootstrap
// file, the questions the plug-in asks per request, and shutdown.
#include <cstring>
#include <memory>

#include "config.h"
#include "engine.h"
#include "open_se_util.h"
#include "plugins_util.h"

namespace sample {
namespace {

std::string Setting(const props_t *props, const char *key, const char *def,
                    kel_logger *logger) {
  return get_string_property(props, key, def, logger);
}

// "alice:wonderland, bob:builder" -> pairs; entries without ':' are skipped.
std::vector<std::pair<std::string, std::string>> ParseUsers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> users;
  while (!text.empty()) {
    const auto comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    // With no comma left, the whole rest is the last entry and text becomes empty, which ends the
    // loop.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    const auto colon = entry.find(':');
    // An entry with no colon, or nothing before it, is dropped; "u:" keeps an empty password, and
    // "u:a:b" keeps "a:b" because only the first colon splits.
    if (colon == std::string_view::npos || colon == 0) continue;
    users.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
  }
  return users;
}

bool HasPrefix(const char *text, const std::string &prefix) {
  // Only prefix.size() characters are compared, so an empty prefix matches any non-null text, and
  // a shorter text stops at its NUL and fails.
  return text != nullptr && std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

// The session settings come from the admin queue, as the engine's transport
// would read them.
bool ReadAffinity(Engine &engine) {
  const char *queue = get_string_property(engine.props, "kel.adminqueue", nullptr,
                                          engine.logger);
  // Without kel.adminqueue there is no queue to ask, and Start fails with its bad-settings error.
  if (queue == nullptr) return false;
  char name[256];
  // size goes in as the buffer's capacity; keep starts at 1, so affinity is on unless the accessor
  // stores 0.
  unsigned size = sizeof name;
  int keep = 1;
  if (cfg_get_session_id_name_interface(engine.props, queue, name, &size, engine.logger) != 0 ||
      cfg_get_is_keep_session_affinity_interface(engine.props, queue, &keep, engine.logger) != 0) {
    return false;
  }
  engine.session_name = name;
  engine.keep_affinity = keep != 0;
  return true;
}

// No exception leaves the engine: the plug-in calls it as C.
template <typename Fn>
int Guarded(Fn &&fn) {
  try {
    // Any exception becomes code 1, the same code as the other failures, so none crosses the C
    // boundary.
    return fn();
  } catch (...) {
    return 1;
  }
}

int IsRequestProtected(kel_conn_data *ops, int *is_protected, kel_protect_query *query) {
  // Code 3 answers missing arguments in every operation here; FromOps finds the Engine behind the
  // ops pointer that Start handed out.
  if (ops == nullptr || is_protected == nullptr || query == nullptr) return 3;
  *is_protected = HasPrefix(query->uri, FromOps(ops).protected_prefix) ? 1 : 0;
  return 0;
}

int DoProtect(kel_conn_data *ops, kel_protect_stub *stub) {
  if (ops == nullptr || stub == nullptr) return 3;
  return Guarded([&] { return Protect(FromOps(ops), stub); });
}

int IsServletUri(kel_conn_data *ops, int *is_servlet, const char *uri, const char *,
                 int) {
  if (ops == nullptr || is_servlet == nullptr || uri == nullptr) return 3;
  *is_servlet = HasPrefix(uri, FromOps(ops).servlet_prefix) ? 1 : 0;
  return 0;
}

int Service(kel_conn_data *ops, kel_service_stub *stub) {
  // The prefix is checked again, so a URI outside the servlet prefix gets code 3 and no page.
  if (ops == nullptr || stub == nullptr || !HasPrefix(stub->common.req_uri,
                                                      FromOps(ops).servlet_prefix)) {
    return 3;
  }
  Engine &engine = FromOps(ops);
  const std::string_view uri = stub->common.req_uri;
  // The name is the rest after the servlet prefix: with "/servlet/", "/servlet/hello" gives
  // "hello".
  return Guarded([&] { return ServePage(engine, stub, uri.substr(engine.servlet_prefix.size())); });
}

int Destroy(kel_conn_data **ops) {
  if (ops == nullptr || *ops == nullptr) return 3;
  Engine *engine = &FromOps(*ops);
  // The counter and logger are read before delete frees the engine that holds them.
  kel_log(engine->logger, KEL_LOG_INFORM,
          "sample engine: destroyed after issuing %u sessions\n",
          engine->sessions_issued.load());
  // The Engine's destructor also frees its properties; the caller's pointer is then cleared, since
  // it pointed into the freed handle.
  delete engine;
  *ops = nullptr;
  return 0;
}

// Reads the engine's settings and builds its object.
int Start(kel_conn_data **engine_out, kel_init_data *init, int kind) {
  if (engine_out == nullptr || init == nullptr || init->boot_props == nullptr) return 3;
  kel_logger *logger = init->logger;
  // Any adapter kind other than NSAPI gets code 2 before anything is allocated.
  if (kind != KEL_NSAPI_KIND) {
    kel_log(logger, KEL_LOG_ERROR, "sample engine: unknown adapter kind %d\n", kind);
    return 2;
  }
  // The unique_ptr deletes the engine, and through it the loaded properties, on every early return
  // below.
  auto engine = std::make_unique<Engine>();
  engine->init = init;
  engine->logger = logger;
  engine->props = load_properties(init->boot_props, logger);
  if (engine->props == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "sample engine: cannot read %s\n", init->boot_props);
    return 1;
  }
  const props_t *props = engine->props;
  engine->servlet_prefix = Setting(props, "sample.servlet.prefix", "/servlet/", logger);
  engine->protected_prefix =
      Setting(props, "sample.protected.prefix", "/servlet/secure/", logger);
  engine->realm = Setting(props, "sample.realm", "Sample Engine", logger);
  engine->users = ParseUsers(Setting(props, "sample.users", "", logger));
  engine->clone_hex = Setting(props, "sample.clone.id", "0001", logger);
  // The clone id must parse and be exactly four characters, the prefix NewSessionState puts before
  // each session state.
  if (kelu_parse_session_state_to_clone_id(engine->clone_hex.c_str(), &engine->clone_id) != 0 ||
      engine->clone_hex.size() != 4 || !ReadAffinity(*engine)) {
    kel_log(logger, KEL_LOG_ERROR,
            "sample engine: bad settings (sample.clone.id [%s], kel.adminqueue)\n",
            engine->clone_hex.c_str());
    return 1;
  }

  // Operations are set only once the settings are good; self lets FromOps go from &handle.ops back
  // to this Engine.
  engine->handle.self = engine.get();
  engine->handle.ops.kel_is_request_protected = IsRequestProtected;
  engine->handle.ops.kel_protect = DoProtect;
  engine->handle.ops.kel_is_servlet_uri = IsServletUri;
  engine->handle.ops.kel_service = Service;
  engine->handle.ops.kel_destroy = Destroy;

  kel_log(logger, KEL_LOG_INFORM,
          "sample engine: serving %s on %s:%d (%s), clone %s, %zu users, "
          "%d aliases, %d MIME types\n",
          engine->servlet_prefix.c_str(), to_non_null_string(init->default_server_name),
          init->default_port, to_non_null_string(init->default_server_software),
          engine->clone_hex.c_str(), engine->users.size(),
          TableCount(init->alias_data), TableCount(init->mime_data));
  // The plug-in owns it now, until kel_destroy.
  *engine_out = &engine.release()->handle.ops;
  return 0;
}

}  // namespace
}  // namespace sample

// Has C linkage and default visibility, so its name is unmangled and visible outside the library;
// Guarded turns a throw in Start, such as a failed allocation, into code 1.
extern "C" __attribute__((visibility("default"))) int kel_init(kel_conn_data **engine_out,
                                                             kel_init_data *init, int kind) {
  return sample::Guarded([&] { return sample::Start(engine_out, init, kind); });
}
