// Where the bootstrap file and the engine's entry point are: the product
// directory from "PLX_HOME" or the installation registry, and kel_init from
// the common-services library a bootstrap file names.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "config.h"
#include "engine_location_internal.h"
#include "handles.h"
#include "kel_logger.h"
#include "loadlib.h"
#include "plugins_util.h"
#include "pool.h"
#include "property.h"
#include "results.h"
#include "symbol_loader.h"
#include "validate.h"

namespace {

constexpr std::string_view kDefaultProductDir = "/opt/Quillon/RovEvoder";
constexpr std::string_view kBootstrapSuffix = "/properties/bootstrap.properties";
// The registry value ends in a 9-character tail (its newline counted) that is
// not part of the product directory.
constexpr size_t kRegistryTail = 9;
// Registry lines are read 511 characters at a time.
constexpr int kRegistryLineBuffer = 512;
constexpr unsigned kPathCapacity = 1024;

std::optional<std::string> registry_dir(const char *registry_path) {
  const kel::FileHandle file(std::fopen(registry_path, "r"));
  if (!file) return std::nullopt;
  char line[kRegistryLineBuffer];
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    if (auto value = registry_line_value(line)) return value;
  }
  return std::nullopt;
}

std::string product_dir(const char *registry_path) {
  if (const char *home = std::getenv("PLX_HOME"); home != nullptr && *home != '\0') return home;
  if (auto dir = registry_dir(registry_path); dir && !dir->empty()) return *dir;
  return std::string(kDefaultProductDir);
}

// The bootstrap tables loaded here, newest first. They are kept for the
// life of the process, like the adapter's own: the engine an entry point
// belongs to was configured from that table, and raw values taken from it
// stay valid as long as the engine. (Reachable from here, so not a leak.)
struct KeptTable {
  props_t *table;
  KeptTable *next;
};
std::atomic<KeptTable *> g_kept_tables{nullptr};

void keep_table(props_t *table) {
  auto *kept = new (std::nothrow) KeptTable{table, g_kept_tables.load()};
  if (kept == nullptr) return;
  while (!g_kept_tables.compare_exchange_weak(kept->next, kept)) {
  }
}

// Loads and validates the bootstrap table and names its common-services
// library in path.
bool commonserv_lib_of(const char *bootstrap_path, char (&path)[kPathCapacity],
                       kel_logger *logger) {
  props_t *table = load_properties(bootstrap_path, logger);
  if (table == nullptr) {
    kel_log(logger, KEL_LOG_ERROR, "Failed to load bootstrap properties file: %s\n",
            bootstrap_path != nullptr ? bootstrap_path : "NULL");
    return false;
  }
  keep_table(table);
  if (validate_bootstrap(table, logger) == 0) return false;
  unsigned capacity = kPathCapacity;
  return cfg_get_kel_commonserv_lib(table, path, &capacity, logger) == 0;
}

}  // namespace

std::optional<std::string> registry_line_value(std::string_view line) {
  if (line.find("LogDir") == std::string_view::npos ||
      line.find("Corvanet.base") == std::string_view::npos)
    return std::nullopt;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(equals + 1);
  if (value.size() > kRegistryTail) {
    value.remove_suffix(kRegistryTail);
  } else if (!value.empty() && value.back() == '\n') {
    // A short value is taken whole, but a newline is never part of a path.
    value.remove_suffix(1);
  }
  return std::string(value);
}

char *get_bootstrap_location_from(qz_pool *pool, const char *registry_path) {
  if (pool == nullptr) return nullptr;
  const std::string dir = product_dir(registry_path);
  const size_t size = dir.size() + kBootstrapSuffix.size() + 1;
  if (size > std::numeric_limits<unsigned>::max()) return nullptr;
  auto *out = static_cast<char *>(qz_pool_alloc(pool, static_cast<unsigned>(size)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, dir.data(), dir.size());
  std::memcpy(out + dir.size(), kBootstrapSuffix.data(), kBootstrapSuffix.size());
  out[size - 1] = '\0';
  return out;
}

extern "C" char *get_bootstrap_location(qz_pool *pool) {
  return get_bootstrap_location_from(pool, kInstallRegistryPath);
}

const props_t *newest_kept_bootstrap_table() {
  const KeptTable *kept = g_kept_tables.load();
  return kept != nullptr ? kept->table : nullptr;
}

extern "C" kel_init_fn get_kel_init(kel_logger *logger, const char *bootstrap_path) {
  char library[kPathCapacity];
  if (!commonserv_lib_of(bootstrap_path, library, logger)) return nullptr;
  return find_kel_init(logger, library);
}

extern "C" kel_init_fn find_kel_init(kel_logger *logger, const char *library) {
  const kel::loader::Symbol entry = kel::loader::find_symbol(library, "kel_init");
  switch (entry.status) {
    case kel::LoadStatus::kNotLoaded:
      kel_log(logger, KEL_LOG_ERROR, "Error %d loading kel library: %s\n", entry.code,
              entry.loader_text.data());
      return nullptr;
    case kel::LoadStatus::kSymbolNotFound:
      kel_log(logger, KEL_LOG_ERROR, "Error loading function pointer for kel_init: Error %d\n",
              entry.code);
      return nullptr;
    default:
      break;
  }
  kel_log(logger, KEL_LOG_TRACE, "Loaded %s and KEL Init Function successfully.\n", library);
  return reinterpret_cast<kel_init_fn>(entry.address);
}
