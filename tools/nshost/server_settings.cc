/*
 * Looks up and applies rows of the settings table: SettingDefault finds a ServerOptions field's
 * row and returns its default, FindServerSetting finds a row by directive name, and
 * ApplyServerSetting parses a configured value, checks it against the row's bounds and stores it.
 * Defaults and configured values alike pass through FieldValue, so seconds become milliseconds in
 * both.
 */
#include "server_settings.h"

#include <charconv>
#include <cstdlib>

namespace nshost {
namespace {

std::string_view UnitName(SettingUnit unit) {
  switch (unit) {
    case SettingUnit::kThreads:
      return "threads";
    case SettingUnit::kSeconds:
      return "seconds";
    case SettingUnit::kBytesPerSecond:
      return "bytes per second";
    case SettingUnit::kBytes:
      return "bytes";
    case SettingUnit::kConnections:
      return "connections";
    case SettingUnit::kHeaderFields:
      return "header fields";
  }
  // Reached only for a value outside the enumerators; the error message then names no unit.
  return "";
}

// The field's value for a value in the directive's unit.
int FieldValue(const ServerSetting &setting, int value) {
  // KeepAliveTimeout 15 becomes 15000; the largest, 3600, gives 3600000, well within int.
  return setting.unit == SettingUnit::kSeconds ? value * 1000 : value;
}

}  // namespace

int SettingDefault(int ServerOptions::*field) {
  for (const ServerSetting &setting : kServerSettings) {
    if (setting.field == field) return FieldValue(setting, setting.default_value);
  }
  // A field without a row is a mistake in this file, found by the first test.
  std::abort();
}

const ServerSetting *FindServerSetting(std::string_view directive) {
  for (const ServerSetting &setting : kServerSettings) {
    if (setting.directive == directive) return &setting;
  }
  return nullptr;
}

bool ApplyServerSetting(const ServerSetting &setting, std::string_view value,
                        ServerOptions *options, std::string *error) {
  int number = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Text after the digits fails the end check, so "30s" is refused. The bounds apply to the number
  // as written, before any conversion to milliseconds.
  if (ec != std::errc{} || end != value.data() + value.size() || number < setting.min ||
      number > setting.max) {
    *error = std::string(setting.directive) + " takes a whole number of " +
             std::string(UnitName(setting.unit)) + " from " + std::to_string(setting.min) +
             " to " + std::to_string(setting.max) + ", not " + std::string(value);
    return false;
  }
  // The only write to *options, so a refused value leaves it unchanged.
  options->*setting.field = FieldValue(setting, number);
  return true;
}

}  // namespace nshost
