// Accessors of the queues, their transport interfaces and their clones.
#include <cstring>
#include <string_view>

#include "config.h"
#include "config_internal.h"
#include "config_table.h"
#include "kel_logger.h"
#include "pool.h"
#include "property.h"

namespace cfg = kel::config;
using kel::Status;

namespace {

// Either a comma or a space ends a name, and a run of them counts as one separator, so "B,,C  D"
// yields B, C and D.
constexpr std::string_view kListSeparators = ", ";

// Calls fn with every non-empty name of a list; stops when fn returns false.
template <typename Fn>
bool for_each_name(std::string_view list, Fn &&fn) {
  // Each pass skips the leading separators, hands fn the next name and drops that name from the
  // view. A list holding only separators never calls fn and returns true.
  while (!list.empty()) {
    const auto start = list.find_first_not_of(kListSeparators);
    if (start == std::string_view::npos) break;
    list.remove_prefix(start);
    // When no separator follows, find_first_of gives npos and substr takes the rest of the view,
    // so the last name needs no trailing separator.
    const auto name = list.substr(0, list.find_first_of(kListSeparators));
    if (!fn(name)) return false;
    list.remove_prefix(name.size());
  }
  return true;
}

// Copies a name that has no terminating zero into the pool and adds the terminator. Gives null
// when the pool cannot supply name.size() + 1 bytes.
char *pool_copy(qz_pool *pool, std::string_view name) {
  auto *copy = static_cast<char *>(qz_pool_alloc(pool, static_cast<unsigned>(name.size() + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  return copy;
}

// Logs the accessor's name with the message and always yields kFailed, so a caller can return its
// converted result directly.
Status names_error(const char *accessor, const char *what, kel_logger *logger) {
  kel_log(logger, KEL_LOG_ERROR | KEL_LOG_TRACE, "Error : in function %s, %s\n", accessor, what);
  return Status::kFailed;
}

}  // namespace

// The setting has no default: a missing key is logged as can-not-locate and gives 1. As the tests
// check, a buffer that is too short gives 4, with *size raised to the length needed, terminator
// included.
extern "C" int cfg_get_name_of_run_servlet_queue(const props_t *properties, char *buffer,
                                                 unsigned *size, kel_logger *logger) {
  if (properties == nullptr || buffer == nullptr || size == nullptr)
    return kel::to_c(Status::kWrongInput);
  const auto &runs = cfg::global("kel.srvgrp.runsqueue");
  const cfg::Key key(runs, nullptr);
  const char *name = cfg::read_text(properties, runs, key, logger);
  if (name == nullptr) return kel::to_c(cfg::cannot_locate(__func__, key.c_str(), logger));
  return kel::to_c(cfg::copy_out(name, buffer, size));
}

// Counts the admin queue as one interface, plus one for each name in the "kel.srvgrp" list, so
// "Q2, Q3" gives 3. Repeated names are counted again, which matches the slots that
// cfg_get_names_of_se_inters fills.
extern "C" int cfg_get_num_of_se_inters(const props_t *properties, int *count,
                                        kel_logger *logger) {
  if (properties == nullptr || count == nullptr) return kel::to_c(Status::kWrongInput);
  *count = 0;
  const auto &admin = cfg::global("kel.adminqueue");
  const cfg::Key admin_key(admin, nullptr);
  // The admin queue is required, but here only its presence is checked.
  if (cfg::read_text(properties, admin, admin_key, logger) == nullptr)
    return kel::to_c(cfg::cannot_locate(__func__, admin_key.c_str(), logger));

  const auto &further = cfg::global("kel.srvgrp");
  const char *list = cfg::read_text(properties, further, cfg::Key(further, nullptr), logger);
  // Starts at 1 for the admin queue; a missing list leaves just that one.
  int interfaces = 1;
  if (list != nullptr) {
    for_each_name(list, [&](std::string_view) {
      ++interfaces;
      return true;
    });
  }
  *count = interfaces;
  return kel::to_c(Status::kOk);
}

// Puts the admin queue in names[0] and the listed names in names[1] onward, in list order, as pool
// copies. names must have as many slots as cfg_get_num_of_se_inters counted.
extern "C" int cfg_get_names_of_se_inters(const props_t *properties, char **names, qz_pool *pool,
                                          kel_logger *logger) {
  if (properties == nullptr || names == nullptr || pool == nullptr)
    return kel::to_c(Status::kWrongInput);
  const auto &admin = cfg::global("kel.adminqueue");
  const cfg::Key admin_key(admin, nullptr);
  const char *admin_name = cfg::read_text(properties, admin, admin_key, logger);
  if (admin_name == nullptr)
    return kel::to_c(cfg::cannot_locate(__func__, admin_key.c_str(), logger));
  names[0] = qz_pool_strdup(pool, admin_name);
  if (names[0] == nullptr)
    return kel::to_c(names_error(__func__, "memory allocation error", logger));

  const auto &further = cfg::global("kel.srvgrp");
  const char *list = cfg::read_text(properties, further, cfg::Key(further, nullptr), logger);
  // Without a list only the admin queue is returned, and the call still succeeds.
  if (list == nullptr) return kel::to_c(Status::kOk);
  int slot = 1;
  // slot also advances past a failed copy, but that copy's false result stops the walk and the
  // call fails.
  const bool copied = for_each_name(list, [&](std::string_view name) {
    names[slot] = pool_copy(pool, name);
    return names[slot++] != nullptr;
  });
  if (!copied) return kel::to_c(names_error(__func__, "memory allocation error", logger));
  // A list that is present but holds only separators, such as ",,", fills no slot and gives 1.
  // names[0] still holds the admin copy.
  if (slot == 1)
    return kel::to_c(names_error(__func__, "memory allocation error or empty property", logger));
  return kel::to_c(Status::kOk);
}

// Per the tests, the value is matched without regard to case against the four transport words,
// giving the KEL_IF_* numbers. Any other text gives 2 and a missing key gives 1.
extern "C" int cfg_get_interface_type_by_name(const props_t *properties, const char *queue,
                                              int *type, kel_logger *logger) {
  return kel::to_c(
      cfg::queue_setting(cfg::queue(".type"), __func__, properties, queue, type, logger));
}

// Per the tests, both this flag and the session-affinity flag read as 1 when their key is missing.
extern "C" int cfg_get_is_push_model_interface(const props_t *p, const char *q, int *out,
                                               kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".push"), __func__, p, q, out, l));
}

extern "C" int cfg_get_is_keep_session_affinity_interface(const props_t *p, const char *q,
                                                          int *out, kel_logger *l) {
  return kel::to_c(cfg::queue_setting(cfg::queue(".keepaffinity"), __func__, p, q, out, l));
}

// size is passed on only when a buffer is given, so a null buffer is reported as wrong input (3),
// as the tests check. A missing key falls back to the setting's default text.
extern "C" int cfg_get_session_id_name_interface(const props_t *properties, const char *queue,
                                                 char *buffer, unsigned *size, kel_logger *logger) {
  const auto &setting = cfg::queue(".affinityidname");
  const auto key = cfg::checked_key(setting, __func__, properties, queue, 0,
                                    buffer != nullptr ? size : nullptr, logger);
  if (!key) return kel::to_c(Status::kWrongInput);
  return cfg_get_string_item(properties, key->c_str(), setting.text, buffer, size, logger);
}

// Per the tests, the count accepts a "k" multiplier ("2k" is 2048) and must be above zero.
// Non-numeric text falls back to the default of 1.
extern "C" int cfg_get_num_of_clones_in_queue(const props_t *properties, const char *queue,
                                              int *count, kel_logger *logger) {
  return kel::to_c(
      cfg::queue_setting(cfg::queue(".clonescount"), __func__, properties, queue, count, logger));
}

// Unlike the other buffer accessors, success also reports in *size the bytes used, terminator
// included. "localhost", the value when the key is missing, gives 10.
extern "C" int cfg_get_remote_clone_dns(const props_t *properties, const char *queue, int clone,
                                        char *buffer, unsigned *size, kel_logger *logger) {
  const auto &setting = cfg::clone(".host");
  const auto key = cfg::checked_key(setting, __func__, properties, queue, clone,
                                    buffer != nullptr ? size : nullptr, logger);
  if (!key) return kel::to_c(Status::kWrongInput);
  const char *host = cfg::read_text(properties, setting, *key, logger);
  const Status result = cfg::copy_out(host, buffer, size);
  if (result == Status::kOk) *size = static_cast<unsigned>(std::strlen(host) + 1);
  return kel::to_c(result);
}

// Per the tests, the port must be above zero and may use "k" ("9k" is 9216); a missing key is an
// error.
extern "C" int cfg_get_remote_clone_port(const props_t *properties, const char *queue, int clone,
                                         int *port, kel_logger *logger) {
  return kel::to_c(
      cfg::clone_setting(cfg::clone(".port"), __func__, properties, queue, clone, port, logger));
}

// Any text but the row's words makes a local clone.
extern "C" int cfg_get_is_clones_remote(const props_t *properties, const char *queue, int clone,
                                        int *remote, kel_logger *logger) {
  // The word's index is never used; only whether the value was one of the accepted words matters.
  int word = 0;
  // A null remote is passed on as a null output, so clone_setting reports wrong input before
  // *remote is written below.
  const Status read = cfg::clone_setting(cfg::clone(".type"), __func__, properties, queue, clone,
                                         remote != nullptr ? &word : nullptr, logger);
  // Only kOk and kNotAWord go on. A missing or unusable key (1) or wrong input (3) is returned
  // with *remote untouched.
  if (read != Status::kOk && read != Status::kNotAWord) return kel::to_c(read);
  *remote = read == Status::kOk ? 1 : 0;
  return kel::to_c(Status::kOk);
}

// Per the tests, the value is read in single precision and must lie between 0.1 and 10 inclusive.
// Non-numeric text gives the default 1.0.
extern "C" int cfg_get_clone_lbf(const props_t *properties, const char *queue, int clone,
                                 double *lbf, kel_logger *logger) {
  return kel::to_c(
      cfg::clone_setting(cfg::clone(".lbf"), __func__, properties, queue, clone, lbf, logger));
}
