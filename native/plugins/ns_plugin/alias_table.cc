// The alias table: every directive of the server's object configuration
// that maps a URI prefix to a directory ("from" and "dir") or names a
// document root ("root", mapped from "/"), in configuration order.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "adapter_state.h"
#include "host_dispatch.h"
#include "kel_logger.h"
#include "ns_plugin_internal.h"
#include "request_common.h"
#include "strings_internal.h"
#include "translation_tables.h"

namespace {

struct AliasEntry {
  const char *key;
  const char *value;
};

// The entry a directive's parameters give, if any.
bool alias_entry(const nsapi_dispatch_t &host, const pblock *params, AliasEntry &entry) {
  if (params == nullptr) return false;
  const char *root = ns_adapter::find_param(host, "root", params);
  const char *from = ns_adapter::find_param(host, "from", params);
  const char *dir = ns_adapter::find_param(host, "dir", params);
  if (from != nullptr && dir != nullptr) {
    entry = {from, dir};
    return true;
  }
  if (root != nullptr) {
    entry = {"/", root};
    return true;
  }
  return false;
}

// The server's object set, or null: real servers offer it to requests only,
// not during Init.
const httpd_objset *object_set(const nsapi_dispatch_t &host) {
  const conf_global_vars_s *globals = host.f_conf_getglobals();
  return globals != nullptr ? globals->Vstd_os : nullptr;
}

// An init record whose alias table waits for the object set, or null. Set
// at start-up, cleared by the first request.
std::atomic<kel_init_data *> g_alias_pending{nullptr};
std::mutex g_alias_mutex;

// Visits the parameters of every directive: objects in order, each object's
// directive tables in order, each table's directives in order.
template <typename Fn>
void for_each_directive(const nsapi_dispatch_t &host, const httpd_objset *objects, Fn &&fn) {
  for (int o = 0, objs = host.f_objset_get_number_objects(objects); o < objs; ++o) {
    const httpd_object *object = host.f_objset_get_object(objects, o);
    if (object == nullptr) continue;
    for (int t = 0, tables = host.f_object_get_num_directives(object); t < tables; ++t) {
      const dtable *table = host.f_object_get_directive_table(object, t);
      if (table == nullptr) continue;
      for (int d = 0, dirs = host.f_directive_table_get_num_directives(table); d < dirs; ++d) {
        const directive *entry = host.f_directive_table_get_directive(table, d);
        if (entry != nullptr) fn(host.f_directive_get_pblock(entry));
      }
    }
  }
}

int build_alias_table(const nsapi_dispatch_t &host, const httpd_objset *objects,
                      kel_init_data *init) {
  int count = 0;
  for_each_directive(host, objects, [&](const pblock *params) {
    AliasEntry entry{};
    if (alias_entry(host, params, entry)) ++count;
  });
  kel_trans_data &alias = init->alias_data;
  alias.reserved = 0;
  alias.table = nullptr;
  alias.valid = 0;
  if (count == 0) return 0;

  auto *table = static_cast<kel_trans_table *>(std::calloc(1, sizeof(kel_trans_table)));
  alias.table = table;
  if (table == nullptr) return 0;
  table->reserved = 0;
  table->keys = static_cast<char **>(std::calloc(count, sizeof(char *)));
  table->values = static_cast<char **>(std::calloc(count, sizeof(char *)));
  if (table->keys == nullptr || table->values == nullptr) return 0;
  table->count = count;
  alias.valid = 1;

  // The configuration may not change between the walks, but the table never
  // takes more than the counted entries.
  int index = 0;
  for_each_directive(host, objects, [&](const pblock *params) {
    AliasEntry entry{};
    if (index >= count || !alias_entry(host, params, entry)) return;
    table->keys[index] = kel::text::heap_copy(entry.key);
    table->values[index] = kel::text::heap_copy(entry.value);
    ++index;
  });
  return 1;
}

}  // namespace

extern "C" int ns_add_alias_data(kel_init_data *init) {
  kel_log(ns_adapter::adapter_logger(), KEL_LOG_TRACE, "Enterred ns_add_alias_data\n");
  nsapi_dispatch_t *host = ns_adapter::host_table();
  if (init == nullptr || host == nullptr) return 0;
  const httpd_objset *objects = object_set(*host);
  if (objects == nullptr) {
    // Real servers show their object set only to requests: the first
    // request that has one builds the table (complete_alias_table).
    init->alias_data.reserved = 0;
    init->alias_data.table = nullptr;
    init->alias_data.valid = 0;
    g_alias_pending.store(init, std::memory_order_release);
    return 0;
  }
  return build_alias_table(*host, objects, init);
}

namespace ns_adapter {

void complete_alias_table(const nsapi_dispatch_t &host) {
  if (g_alias_pending.load(std::memory_order_acquire) == nullptr) return;
  // Requests that come meanwhile wait here, so none reaches the engine while
  // the table is written.
  std::lock_guard lock(g_alias_mutex);
  kel_init_data *init = g_alias_pending.load(std::memory_order_relaxed);
  if (init == nullptr) return;
  // A host that shows its first request no object set has none to show:
  // then there is nothing to build, and no later request waits here.
  if (const httpd_objset *objects = object_set(host); objects != nullptr) {
    kel_log(adapter_logger(), KEL_LOG_TRACE, "Enterred ns_add_alias_data\n");
    build_alias_table(host, objects, init);
  }
  g_alias_pending.store(nullptr, std::memory_order_release);
}

void reset_alias_table_for_testing() {
  g_alias_pending.store(nullptr, std::memory_order_release);
}

}  // namespace ns_adapter
