// The bootstrap properties reader on arbitrary file contents, then every
// typed lookup on every key it stored and every queue accessor on every
// queue the file names (the admin queue, the server-group list, and each
// "kel.srvgrp.<queue>." key), with buffers of several sizes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fuzz_input.h"
#include "kel_logger.h"
#include "pool.h"
#include "property.h"

namespace {

// Takes every level, so every message is formatted, and drops the text.
void drop(kel_logger *, int, const char *) {}
kel_logger quiet{1, nullptr, KEL_LOG_ALL, nullptr, drop};

// The sizes a caller's buffer may have: too small for anything, one byte,
// small, and ample.
constexpr std::array<unsigned, 4> kSizes{0, 1, 16, 2048};

using NumberFn = int (*)(const props_t *, const char *, int *, kel_logger *);
using RawFn = int (*)(const props_t *, const char *, const char **, kel_logger *);

constexpr NumberFn kQueueNumbers[] = {
    cfg_get_native_stack_sz,   cfg_get_java_stack_sz,      cfg_get_min_heap_sz,
    cfg_get_max_heap_sz,       cfg_get_use_class_gc,       cfg_get_use_async_gc,
    cfg_get_use_verify,        cfg_get_use_debug,          cfg_get_debug_port,
    cfg_get_use_verbose_gc,    cfg_get_use_verbose,        cfg_get_use_sys_cp,
    cfg_get_interface_type_by_name, cfg_get_is_push_model_interface,
    cfg_get_is_keep_session_affinity_interface, cfg_get_num_of_clones_in_queue};
constexpr RawFn kQueueRaws[] = {cfg_get_jit_raw, cfg_get_java_cp_raw, cfg_get_java_libpath_raw,
                                cfg_get_server_root_raw};

// Writes into a buffer of exactly `size` bytes (a heap block, so an overrun
// is caught) and checks that a success fits.
template <typename Call>
void with_buffers(Call call) {
  for (const unsigned size : kSizes) {
    std::vector<char> buffer(size == 0 ? 1 : size);
    unsigned inout = size;
    if (call(buffer.data(), &inout) == 0 &&
        (inout > size || std::strlen(buffer.data()) + 1 > size))
      std::abort();
  }
}

void use_queue(const props_t *table, const char *queue) {
  int value = 0;
  const char *raw = nullptr;
  for (const NumberFn fn : kQueueNumbers) fn(table, queue, &value, &quiet);
  for (const RawFn fn : kQueueRaws) fn(table, queue, &raw, &quiet);
  with_buffers([&](char *b, unsigned *s) { return cfg_get_stub_lib(table, queue, b, s, &quiet); });
  with_buffers(
      [&](char *b, unsigned *s) { return cfg_get_java_exe(table, queue, b, s, 0, &quiet); });
  with_buffers(
      [&](char *b, unsigned *s) { return cfg_get_java_lib(table, queue, b, s, 1, &quiet); });
  with_buffers([&](char *b, unsigned *s) {
    return cfg_get_engine_cmd_line_params(table, queue, b, s, &quiet);
  });
  with_buffers([&](char *b, unsigned *s) {
    return cfg_get_session_id_name_interface(table, queue, b, s, &quiet);
  });

  int clones = 0;
  cfg_get_num_of_clones_in_queue(table, queue, &clones, &quiet);
  // Clone 0 and one past the count are outside the list.
  const int last = clones < 8 ? clones + 1 : 8;
  for (int clone = 0; clone <= last; ++clone) {
    double lbf = 0;
    cfg_get_remote_clone_port(table, queue, clone, &value, &quiet);
    cfg_get_is_clones_remote(table, queue, clone, &value, &quiet);
    cfg_get_clone_lbf(table, queue, clone, &lbf, &quiet);
    with_buffers([&](char *b, unsigned *s) {
      return cfg_get_remote_clone_dns(table, queue, clone, b, s, &quiet);
    });
  }
}

// Every queue the table names.
std::set<std::string> queue_names(props_t *table) {
  std::set<std::string> names{"", "Q1"};
  if (const char *admin = get_string_property(table, "kel.adminqueue", nullptr, &quiet))
    names.insert(admin);
  constexpr std::string_view kPrefix = "kel.srvgrp.";
  for (char **key = get_properties(table, &quiet); key != nullptr && *key != nullptr; ++key) {
    std::string_view name(*key);
    if (name.substr(0, kPrefix.size()) != kPrefix) continue;
    name.remove_prefix(kPrefix.size());
    names.emplace(name.substr(0, name.find('.')));
  }
  int count = 0;
  if (cfg_get_num_of_se_inters(table, &count, &quiet) == 0 && count > 0 && count < 4096) {
    std::vector<char> storage(4096);
    qz_pool pool;
    qz_open_pool(&pool, storage.data(), static_cast<unsigned>(storage.size()));
    std::vector<char *> list(static_cast<size_t>(count) + 1, nullptr);
    if (cfg_get_names_of_se_inters(table, list.data(), &pool, &quiet) == 0)
      for (int i = 0; i < count; ++i)
        if (list[static_cast<size_t>(i)] != nullptr) names.insert(list[static_cast<size_t>(i)]);
    qz_close_pool(&pool);
  }
  return names;
}

void use_globals(const props_t *table) {
  int value = 0;
  cfg_get_is_in_ping_mode(table, &value, &quiet);
  cfg_get_refresh_interval(table, &value, &quiet);
  cfg_get_is_single_threaded_servlets(table, &value, &quiet);
  cfg_get_is_using_kel_security(table, &value, &quiet);
  cfg_get_session_affinity(table, &value, &quiet);
  cfg_get_native_log_level(table, &value, &quiet);
  cfg_get_plugin_log_level(table, &value, &quiet);
  for (const auto fn : {cfg_get_file_in_logs_dir, cfg_get_file_in_tmp_dir}) {
    with_buffers([&](char *b, unsigned *s) { return fn(table, b, s, "f.txt", &quiet); });
  }
  for (const auto fn : {cfg_get_trace_log_file, cfg_get_queues_file, cfg_get_rules_file,
                        cfg_get_vhosts_file, cfg_get_kel_commonserv_lib,
                        cfg_get_name_of_run_servlet_queue}) {
    with_buffers([&](char *b, unsigned *s) { return fn(table, b, s, &quiet); });
  }
  with_buffers([&](char *b, unsigned *s) {
    return cfg_get_kel_lib(table, "kel.library.iiop", "iiop.so", b, s, &quiet);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const nsfuzz::TempFile file(data, size);
  props_t *table = load_properties(file.path(), &quiet);
  if (table == nullptr) std::abort();  // any readable file gives a table

  for (char **key = get_properties(table, &quiet); key != nullptr && *key != nullptr; ++key) {
    // The first definition of a key is the one every lookup finds, and a
    // stored value is never empty.
    const char *value = get_string_property(table, *key, nullptr, &quiet);
    if (value == nullptr || *value == '\0') std::abort();
    get_boolean_property(table, *key, 7, &quiet);
    get_int_property(table, *key, 7, &quiet);
    get_double_property(table, *key, 7.0, &quiet);
    // Lookups leave the stored text as it was.
    if (std::strcmp(get_string_property(table, *key, nullptr, &quiet), value) != 0) std::abort();
  }
  use_globals(table);
  for (const std::string &queue : queue_names(table)) use_queue(table, queue.c_str());
  list_properties(table, &quiet);

  props_t *copy = nullptr;
  if (create_props_from_dst(&copy, table, &quiet) != 1) std::abort();
  destroy_properties(copy, &quiet);
  destroy_properties(table, &quiet);
  return 0;
}
