// Internal pieces of the engine location; not exported.
#ifndef KEL_ENGINE_LOCATION_INTERNAL_H
#define KEL_ENGINE_LOCATION_INTERNAL_H

#include <optional>
#include <string>
#include <string_view>

#include "pool.h"
#include "property.h"

// The installation registry the product reads.
inline constexpr const char *kInstallRegistryPath = "/usr/bin/instreg.db";

// The product directory named by one registry line: for a line that holds
// both "LogDir" and "Corvanet.base", the text after its first "=" without the
// last 9 characters (the line's newline counted). Nothing for any other line
// and for a matching line without "=".
std::optional<std::string> registry_line_value(std::string_view line);

// get_bootstrap_location with the registry read from registry_path.
char *get_bootstrap_location_from(qz_pool *pool, const char *registry_path);

// The bootstrap table get_kel_init loaded last, kept for the life of the
// process with every one it loaded before; null before the first.
const props_t *newest_kept_bootstrap_table();

#endif  // KEL_ENGINE_LOCATION_INTERNAL_H
