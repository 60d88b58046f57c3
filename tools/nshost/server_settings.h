// The server's limits and deadlines, written once: each row is a magnus.conf
// directive, the unit its value is written in, its default, the values it
// accepts and the ServerOptions field it sets. ServerOptions takes its
// defaults from here and the magnus.conf parser its directives; nothing else
// spells them.
#ifndef NSHOST_SERVER_SETTINGS_H
#define NSHOST_SERVER_SETTINGS_H

#include <string>
#include <string_view>

#include "server.h"

namespace nshost {

enum class SettingUnit : unsigned char {
  kThreads,
  kSeconds,  // the field holds milliseconds
  kBytesPerSecond,
  kBytes,
  kConnections,
  kHeaderFields,
};

struct ServerSetting {
  std::string_view directive;
  SettingUnit unit;
  int default_value;  // in the directive's unit
  int min;
  int max;
  int ServerOptions::*field;
};

// clang-format off
inline constexpr ServerSetting kServerSettings[] = {
    {"RqThrottle", SettingUnit::kThreads, 8, 1, 1024, &ServerOptions::threads},
    {"KeepAliveTimeout", SettingUnit::kSeconds, 15, 1, 3600, &ServerOptions::idle_timeout_ms},
    {"HeadTimeout", SettingUnit::kSeconds, 15, 1, 3600, &ServerOptions::head_timeout_ms},
    {"IOTimeout", SettingUnit::kSeconds, 30, 1, 3600, &ServerOptions::io_timeout_ms},
    {"MinBodyRate", SettingUnit::kBytesPerSecond, 64 * 1024, 1, 1 << 30,
     &ServerOptions::body_bytes_per_second},
    {"BodyBufferSize", SettingUnit::kBytes, 64 * 1024, 0, 1 << 30,
     &ServerOptions::prefetched_body_bytes},
    {"OutputBufferSize", SettingUnit::kBytes, 256 * 1024, 0, 1 << 30,
     &ServerOptions::output_buffer_bytes},
    {"MaxConnections", SettingUnit::kConnections, 512, 1, 1000000,
     &ServerOptions::max_connections},
    {"MaxConnectionsPerAddress", SettingUnit::kConnections, 128, 1, 1000000,
     &ServerOptions::max_per_address},
    {"MaxRqHeaders", SettingUnit::kHeaderFields, 100, 1, 10000,
     &ServerOptions::max_header_fields},
};
// clang-format on

// The row of a directive, or null when the table has none.
const ServerSetting *FindServerSetting(std::string_view directive);

// Sets the row's field of *options from the value as written in
// magnus.conf. False, *options unchanged, with *error ("IOTimeout takes a
// whole number of seconds from 1 to 3600, not 0") when the value is not a
// decimal number within the row's bounds.
bool ApplyServerSetting(const ServerSetting &setting, std::string_view value,
                        ServerOptions *options, std::string *error);

}  // namespace nshost

#endif  // NSHOST_SERVER_SETTINGS_H
