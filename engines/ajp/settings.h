// The engine's configuration: its own settings (one table: key suffix, kind,
// default, bounds) and the queues and clones of the bootstrap file, read once
// at start-up through the plug-in's exported accessors into an immutable
// snapshot. Every problem found is logged before the read fails.
#ifndef AJP_SETTINGS_H
#define AJP_SETTINGS_H

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kel_logger.h"
#include "property.h"

namespace ajp {

enum class Scope : unsigned char { kGlobal, kQueue, kClone };
enum class Kind : unsigned char { kInteger, kBoolean, kText, kWord, kList, kRoute };

// One value per row of the table, addressed by its field.
enum class Field : unsigned char {
  kMount,
  kSecret,
  kConnectTimeoutMs,
  kPingTimeoutMs,
  kPingIdleS,
  kSendTimeoutMs,
  kReplyTimeoutMs,
  kMaxReplyTimeouts,
  kPoolMax,
  kPoolIdleS,
  kAcquireTimeoutMs,
  kRecoverS,
  kRetries,
  kPacketSize,
  kStickyForce,
  kAffinityFormat,
  kForwardCredential,
  kCredentialAttr,
  kCloneRoute,
  kCloneActivation,
  kStatusUri,
  kStatusAllow,
  kCount
};

struct Setting {
  Field field;
  Scope scope;
  std::string_view key;  // the whole key (global) or the suffix
  Kind kind;
  std::string_view def;  // as written in the file; empty: none
  int min;
  int max;
  std::span<const std::string_view> words;  // kWord: the value is the index
};

inline constexpr std::array<std::string_view, 2> kAffinityFormats = {"suffix", "prefix"};
inline constexpr std::array<std::string_view, 3> kActivations = {"active", "disabled",
                                                                 "stopped"};
enum class AffinityFormat { kSuffix, kPrefix };
enum class Activation { kActive, kDisabled, kStopped };

constexpr Setting Number(Field f, std::string_view suffix, std::string_view def, int min,
                         int max) {
  return {f, Scope::kQueue, suffix, Kind::kInteger, def, min, max, {}};
}
constexpr Setting Flag(Field f, std::string_view suffix) {
  return {f, Scope::kQueue, suffix, Kind::kBoolean, "false", 0, 1, {}};
}

inline constexpr Setting kSettings[] = {
    {Field::kMount, Scope::kQueue, ".mount", Kind::kList, "", 0, 0, {}},
    {Field::kSecret, Scope::kQueue, ".secret", Kind::kText, "", 0, 0, {}},
    Number(Field::kConnectTimeoutMs, ".connect_timeout_ms", "2000", 1, 600000),
    Number(Field::kPingTimeoutMs, ".ping_timeout_ms", "1000", 1, 600000),
    Number(Field::kPingIdleS, ".ping_idle_s", "30", 0, 86400),
    Number(Field::kSendTimeoutMs, ".send_timeout_ms", "60000", 1, 3600000),
    Number(Field::kReplyTimeoutMs, ".reply_timeout_ms", "60000", 0, 3600000),
    Number(Field::kMaxReplyTimeouts, ".max_reply_timeouts", "3", 1, 1000),
    Number(Field::kPoolMax, ".pool_max", "64", 1, 4096),
    Number(Field::kPoolIdleS, ".pool_idle_s", "300", 1, 86400),
    Number(Field::kAcquireTimeoutMs, ".acquire_timeout_ms", "1000", 0, 600000),
    Number(Field::kRecoverS, ".recover_s", "0", 0, 86400),
    Number(Field::kRetries, ".retries", "-1", -1, 64),
    Number(Field::kPacketSize, ".packet_size", "8192", 8192, 65536),
    Flag(Field::kStickyForce, ".sticky_force"),
    {Field::kAffinityFormat, Scope::kQueue, ".affinityformat", Kind::kWord, "suffix", 0, 0,
     kAffinityFormats},
    Flag(Field::kForwardCredential, ".forward_credential"),
    {Field::kCredentialAttr, Scope::kQueue, ".credential_attr", Kind::kText, "kel.credential", 0,
     0, {}},
    {Field::kCloneRoute, Scope::kClone, ".route", Kind::kRoute, "", 0, 0, {}},
    {Field::kCloneActivation, Scope::kClone, ".activation", Kind::kWord, "active", 0, 0,
     kActivations},
    {Field::kStatusUri, Scope::kGlobal, "kel.status.uri", Kind::kText, "", 0, 0, {}},
    {Field::kStatusAllow, Scope::kGlobal, "kel.status.allow", Kind::kList, "127.0.0.1", 0, 0,
     {}},
};

// A value read for one row.
struct Value {
  int number = 0;                  // integer, boolean (0/1) or word index
  std::string text;                // text and route
  std::vector<std::string> items;  // list
};
using Values = std::array<Value, static_cast<std::size_t>(Field::kCount)>;

struct CloneConfig {
  int number = 0;  // from 1
  std::string host;
  int port = 0;
  int weight = 10;  // lbf x 10
  std::string route;
  Activation activation = Activation::kActive;
};

struct QueueConfig {
  std::string name;
  std::vector<CloneConfig> clones;
  std::string session_name;  // affinityidname
  bool affinity = true;      // kel.session.affinity and keepaffinity
  Values values;

  int Number(Field field) const { return values[static_cast<std::size_t>(field)].number; }
  const std::string &Text(Field field) const {
    return values[static_cast<std::size_t>(field)].text;
  }
  const std::vector<std::string> &Items(Field field) const {
    return values[static_cast<std::size_t>(field)].items;
  }
  // How many other clones a failed request may still try.
  int Retries() const;
};

struct Config {
  std::vector<QueueConfig> queues;
  int refresh_s = 10;
  std::string status_uri;
  std::vector<std::string> status_allow;
};

// The whole configuration, or nothing after logging every problem.
std::optional<Config> ReadConfig(const props_t *props, kel_logger *logger);

// One queue only (the transport's verify operation).
std::optional<QueueConfig> ReadQueue(const props_t *props, const std::string &queue,
                                     kel_logger *logger);

// Comma- and blank-separated items of a list value.
std::vector<std::string> SplitList(std::string_view text);

}  // namespace ajp

#endif  // AJP_SETTINGS_H
