// The alias table: every directive of the server's object configuration
// that maps a URI prefix to a directory ("from" and "dir") or names a
// document root ("root", mapped from "/"), in configuration order.
#include <cstdlib>
#include <cstring>

#include "adapter_state.h"
#include "host_table.h"
#include "kel_logger.h"
#include "ns_plugin_internal.h"
#include "request_common.h"

namespace {

struct AliasEntry {
  const char *key;
  const char *value;
};

// The entry a directive's parameters give, if any.
bool alias_entry(const nsapi_dispatch &host, const pblock *params, AliasEntry &entry) {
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

// Visits the parameters of every directive: objects in order, each object's
// directive tables in order, each table's directives in order.
template <typename Fn>
void for_each_directive(const nsapi_dispatch &host, Fn &&fn) {
  const conf_global_vars_s *globals = host.conf_getglobals();
  const httpd_objset *objects = globals != nullptr ? globals->Vstd_os : nullptr;
  if (objects == nullptr) return;
  for (int o = 0, objs = host.objset_get_number(objects); o < objs; ++o) {
    const httpd_object *object = host.objset_get_object(objects, o);
    if (object == nullptr) continue;
    for (int t = 0, tables = host.object_get_num_directives(object); t < tables; ++t) {
      const dtable *table = host.object_get_directive_table(object, t);
      if (table == nullptr) continue;
      for (int d = 0, dirs = host.directive_table_get_num_directives(table); d < dirs; ++d) {
        const directive *entry = host.directive_table_get_directive(table, d);
        if (entry != nullptr) fn(host.directive_get_pblock(entry));
      }
    }
  }
}

char *copy_text(const char *text) {
  const std::size_t length = std::strlen(text);
  auto *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

}  // namespace

extern "C" int ns_add_alias_data(kel_init_data *init) {
  kel_log(ns_adapter::adapter_logger(), KEL_LOG_TRACE, "Enterred ns_add_alias_data\n");
  nsapi_dispatch *host = ns_adapter::host_table();
  if (init == nullptr || host == nullptr) return 0;

  int count = 0;
  for_each_directive(*host, [&](const pblock *params) {
    AliasEntry entry{};
    if (alias_entry(*host, params, entry)) ++count;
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
  for_each_directive(*host, [&](const pblock *params) {
    AliasEntry entry{};
    if (index >= count || !alias_entry(*host, params, entry)) return;
    table->keys[index] = copy_text(entry.key);
    table->values[index] = copy_text(entry.value);
    ++index;
  });
  return 1;
}
