// The adapter's process-wide state. Start-up writes it on its own thread
// before init_exit returns; request threads only read it afterwards. What
// the start-up thread and init_exit share while start-up runs is atomic.
#ifndef NS_PLUGIN_ADAPTER_STATE_H
#define NS_PLUGIN_ADAPTER_STATE_H

#include <atomic>

#include "kel_logger.h"
#include "kel_records.h"
#include "property.h"

// 1 once start-up has finished, successfully or not.
extern std::atomic<int> g_cango;
// 1 when start-up created the engine object.
extern std::atomic<int> g_init_successful;
// Head of the logger chain every adapter message goes through; null after
// term_exit.
extern std::atomic<kel_logger *> p_logger;
// The adapter's own logger: writes into the host's error log.
extern kel_logger the_logger;
extern const char *default_server_name;
extern const char *default_server_software;
extern int default_server_port;
// The engine init record and the engine object; never released.
extern kel_init_data *p_init_data;
extern kel_conn_data *p_kel_conn_data;
// The Init parameter naming the bootstrap file, the file used without it,
// and a name the adapter does not use.
extern const char *const g_szCfgFileTag[3];

namespace ns_adapter {

inline kel_logger *adapter_logger() { return p_logger.load(std::memory_order_acquire); }

// The engine object when start-up succeeded, else null: what the request
// entry points test first.
kel_conn_data *ready_engine();

// Keeps what start-up loaded for the life of the process.
void keep_startup_resources(props_t *properties, char *boot_props);

// The start-up handshake: the start-up thread announces the end of start-up,
// init_exit waits for it in steps of at most wait_seconds.
void announce_startup_finished();
bool wait_startup_finished(int wait_seconds);
// The start-up thread's rest: sleeps 60 seconds at a time for the rest of
// the process (tests may release it).
void idle_after_startup();

// Tests: back to the state at library load. Releases what start-up
// allocated, lets idle start-up threads end and forgets the host table.
void reset_for_testing();
// Tests: the ready state with the given engine object and logger, without
// running start-up.
void install_for_testing(kel_conn_data *engine, kel_logger *logger);

}  // namespace ns_adapter

#endif  // NS_PLUGIN_ADAPTER_STATE_H
