// Start-up and shutdown: init_exit runs the whole start-up on a thread of its
// own and waits for it; term_exit destroys the engine at restart or stop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adapter_state.h"
#include "host_dispatch.h"
#include "kel_logger.h"
#include "loadlib.h"
#include "ns_plugin.h"
#include "ns_plugin_internal.h"
#include "plugins_util.h"
#include "property.h"
#include "strings_internal.h"
#include "validate.h"

namespace {

constexpr const char *kInitError = "Maredo Quillon Initialization Error occurred.";
constexpr int kStartupThreadPriority = 16;
constexpr int kAdapterLoggerMask = KEL_LOG_WARNING | KEL_LOG_ERROR;

// The engine object is usable only when it offers every operation the
// request paths call.
bool usable_engine(const kel_conn_data *engine) {
  return engine != nullptr && engine->kel_is_request_protected != nullptr &&
         engine->kel_protect != nullptr && engine->kel_is_servlet_uri != nullptr &&
         engine->kel_service != nullptr;
}

// The bootstrap path must outlive the Init directive's parameters: the engine
// keeps it in the init record for the life of the process.
char *keep_text(const char *text) { return kel::text::heap_copy(text); }

void fail_startup() { g_init_successful.store(0, std::memory_order_relaxed); }

}  // namespace

extern "C" const char *ns_get_bootstrap_properties(pblock *pb) {
  nsapi_dispatch_t *host = ns_adapter::host_table();
  const char *path = nullptr;
  if (host != nullptr && pb != nullptr) path = host->f_pblock_findval(g_szCfgFileTag[0], pb);
  return path != nullptr ? path : g_szCfgFileTag[1];
}

extern "C" void InitNetscapeNativeAdapter(pblock *pb) {
  nsapi_dispatch_t *host = ns_adapter::host_table();
  char *path = keep_text(ns_get_bootstrap_properties(pb));

  the_logger.tag = 1;
  the_logger.data = nullptr;
  the_logger.level_mask = kAdapterLoggerMask;
  the_logger.next = nullptr;
  the_logger.output = ns_logger_cb;
  p_logger.store(&the_logger, std::memory_order_release);
  kel_logger *logger = &the_logger;

  kel_log(logger, KEL_LOG_TRACE, "In InitNetscapeNativeAdapter\n");
  if (host == nullptr || path == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "Failed to load bootstrap properties file: %s\n",
            path != nullptr ? path : g_szCfgFileTag[1]);
    std::free(path);
    fail_startup();
    return;
  }

  props_t *properties = load_properties(path, logger);
  if (properties == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "Failed to load bootstrap properties file: %s\n", path);
    std::free(path);
    fail_startup();
    return;
  }
  ns_adapter::keep_startup_resources(properties, path);

  kel_logger *chain = nullptr;
  if (log_init_common_logger(properties, "ns", &the_logger, &chain) == 0 && chain != nullptr)
    logger = chain;
  p_logger.store(logger, std::memory_order_release);

  if (validate_bootstrap(properties, logger) == 0) {
    kel_log(logger, KEL_LOG_ERROR, "Failed to validate bootstrap properties file: %s\n", path);
    fail_startup();
    return;
  }

  if (const conf_global_vars_s *globals = host->f_conf_getglobals(); globals != nullptr) {
    if (globals->Vserver_hostname != nullptr) default_server_name = globals->Vserver_hostname;
    default_server_port = globals->Vport;
  }
  default_server_software = host->f_system_version();

  p_init_data = static_cast<kel_init_data *>(std::malloc(sizeof(kel_init_data)));
  if (p_init_data == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "Failed to allocate the engine init record\n");
    fail_startup();
    return;
  }
  create_kel_init_data(p_init_data, 1, path, default_server_port,
                       const_cast<char *>(default_server_name),
                       const_cast<char *>(default_server_software), logger);
  p_init_data->flag1 = 1;
  ns_add_mime_data(p_init_data);
  ns_add_alias_data(p_init_data);
  dump_kel_init_data(logger, p_init_data);

  const int rc =
      kelu_create_kel_obj(properties, &p_kel_conn_data, p_init_data, KEL_NSAPI_KIND, logger);
  kel_log(logger, KEL_LOG_TRACE, "kel_init() return code: %d\n", rc);
  // A zero result with a missing or incomplete engine object would make
  // every request call through a null pointer.
  const bool usable = rc == 0 && usable_engine(p_kel_conn_data);
  if (rc == 0 && !usable)
    kel_log(logger, KEL_LOG_ERROR, "kel_init() returned no usable engine object\n");
  kel_log(logger, KEL_LOG_TRACE, "Exitting InitNetscapeNativeAdapter\n");
  g_init_successful.store(usable ? 1 : 0, std::memory_order_relaxed);
}

extern "C" void StartMeUp(void *arg) {
  InitNetscapeNativeAdapter(static_cast<pblock *>(arg));
  // Logged before start-up is announced: once init_exit returns, shutdown
  // may detach the logger at any time.
  kel_log(ns_adapter::adapter_logger(), KEL_LOG_TRACE, "Initialization Routine Finished.\n");
  ns_adapter::announce_startup_finished();
  ns_adapter::idle_after_startup();
}

extern "C" int init_exit(pblock *pb, Session *, Request *) {
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (host == nullptr) {
    std::fprintf(stderr,
                 "[plx error] init_exit: no web-server host table \"%s\" in this process; "
                 "the plug-in stays inactive\n",
                 NSAPI30_TABLE_SYMBOL);
    return REQ_ABORTED;
  }
  host->f_magnus_atrestart(term_exit, nullptr);
  g_cango.store(0, std::memory_order_release);
  g_init_successful.store(0, std::memory_order_release);

  if (host->f_systhread_start(kStartupThreadPriority, 0, StartMeUp, pb) == nullptr) {
    // Without a start-up thread nothing would ever finish start-up.
    host->f_log_error(LOG_FAILURE, "[plx error]", nullptr, nullptr, "%s",
                    "init_exit: the start-up thread could not be started");
    g_cango.store(1, std::memory_order_release);
  }
  while (!ns_adapter::wait_startup_finished(1)) {
  }

  if (g_init_successful.load(std::memory_order_acquire) == 0) {
    host->f_log_error(LOG_FAILURE, "[plx error]", nullptr, nullptr, "%s", kInitError);
    if (pb != nullptr) host->f_pblock_nvinsert("error", kInitError, pb);
    return REQ_ABORTED;
  }
  kel_log(ns_adapter::adapter_logger(), KEL_LOG_TRACE, "Exitting init_exit successfully\n");
  return REQ_PROCEED;
}

extern "C" void term_exit(void *) {
  if (p_kel_conn_data == nullptr) return;
  kel_logger *logger = ns_adapter::adapter_logger();
  kel_log(logger, KEL_LOG_TRACE, "In Adapter Terminate\n");
  kel_log(logger, KEL_LOG_TRACE, "kel_destroy()\n");
  const int rc =
      p_kel_conn_data->kel_destroy != nullptr ? p_kel_conn_data->kel_destroy(&p_kel_conn_data) : 0;
  // The engine may leave its pointer set; the object behind it is gone, so
  // no later request or second shutdown may reach it.
  p_kel_conn_data = nullptr;
  kel_log(logger, KEL_LOG_TRACE, "kel_destroy return code = %d\n", rc);
  if (kel_logger *head = p_logger.exchange(nullptr, std::memory_order_acq_rel); head != nullptr)
    head->data = nullptr;
}
