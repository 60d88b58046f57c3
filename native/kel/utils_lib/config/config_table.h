// Every bootstrap setting, written once: its key (or the suffix after the
// queue part), kind, default and accepted values, whether start-up requires
// it and which transport library it names. The accessors, validation, the
// library loader, bootcheck and the settings reference read their rows from
// here; nothing else spells a key.
#ifndef KEL_CONFIG_TABLE_H
#define KEL_CONFIG_TABLE_H

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

namespace kel::config {

// Where a setting's key comes from.
enum class Scope : unsigned char {
  kGlobal,  // the key itself
  kQueue,   // "kel.srvgrp." + queue + suffix
  kClone,   // "kel.srvgrp." + queue + ".clone" + N + suffix, N from 1
};

enum class Kind : unsigned char {
  kInteger,  // decimal, k/K (1024) or m/M (1048576) suffix
  kBoolean,  // "1" or "true" in any case is true, anything else false
  kReal,     // read in single precision
  kText,
  kLevels,   // level names separated by blanks, '|', ',' or newlines
  kWord,     // one of the listed words; its index is the value
  kList,     // names separated by commas and/or blanks
};

inline constexpr double kNoMin = std::numeric_limits<double>::lowest();
inline constexpr double kNoMax = std::numeric_limits<double>::max();

struct Setting {
  Scope scope;
  std::string_view key;
  Kind kind;
  const char *text;        // default of a text or level setting; null: none
  int integer;             // default of an integer or boolean setting
  double real;             // default of a real setting
  double min;              // accepted values of an integer or real setting
  double max;
  std::span<const std::string_view> words;
  bool words_with_case;
  std::string_view meaning;
  int required = 0;    // 0: optional; else its place in the start-up check, from 1
  int transport = -1;  // the interface type whose transport library it names; -1: none
};

inline constexpr std::string_view kQueuePrefix = "kel.srvgrp.";
inline constexpr std::string_view kClonePart = ".clone";

inline constexpr std::array<std::string_view, 4> kInterfaceTypes = {"JNI", "FASTLINK", "MSJVM",
                                                                    "IIOP"};
inline constexpr std::array<std::string_view, 2> kRemoteCloneTypes = {"remote", "remote_java"};

// Row builders, one per kind, so each row reads as key, default, meaning.
constexpr Setting text(Scope scope, std::string_view key, const char *def,
                       std::string_view meaning) {
  return {scope, key, Kind::kText, def, 0, 0.0, kNoMin, kNoMax, {}, false, meaning};
}
constexpr Setting integer(Scope scope, std::string_view key, int def, std::string_view meaning,
                          double min = kNoMin) {
  return {scope, key, Kind::kInteger, nullptr, def, 0.0, min, kNoMax, {}, false, meaning};
}
constexpr Setting boolean(Scope scope, std::string_view key, int def,
                          std::string_view meaning) {
  return {scope, key, Kind::kBoolean, nullptr, def, 0.0, kNoMin, kNoMax, {}, false, meaning};
}
constexpr Setting real(Scope scope, std::string_view key, double def, double min, double max,
                       std::string_view meaning) {
  return {scope, key, Kind::kReal, nullptr, 0, def, min, max, {}, false, meaning};
}
constexpr Setting word(Scope scope, std::string_view key, std::span<const std::string_view> words,
                       bool with_case, std::string_view meaning) {
  return {scope, key, Kind::kWord, nullptr, 0, 0.0, kNoMin, kNoMax, words, with_case, meaning};
}
constexpr Setting levels(std::string_view key, const char *def, std::string_view meaning) {
  return {Scope::kGlobal, key, Kind::kLevels, def, 0, 0.0, kNoMin, kNoMax, {}, false, meaning};
}
constexpr Setting list(std::string_view key, std::string_view meaning) {
  return {Scope::kGlobal, key, Kind::kList, nullptr, 0, 0.0, kNoMin, kNoMax, {}, false, meaning};
}

// The row of a setting start-up requires, at place `order` of its check:
// required there whatever default the accessor has.
constexpr Setting required(int order, Setting row) {
  row.required = order;
  return row;
}
// The file name of the transport library of interface `type`.
constexpr Setting transport_library(int type, std::string_view key, const char *def,
                                    std::string_view meaning) {
  Setting row = text(Scope::kGlobal, key, def, meaning);
  row.transport = type;
  return row;
}

using enum Scope;

// clang-format off
inline constexpr Setting kSettings[] = {
    // Global settings.
    required(1, text(kGlobal, "server.root", nullptr, "the server's root directory")),
    boolean(kGlobal, "kel.commonservice.ping", 0, "the engine runs in ping mode"),
    integer(kGlobal, "kel.refresh.interval", 10, "refresh interval"),
    boolean(kGlobal, "kel.single.thread", 0, "servlets run single-threaded"),
    boolean(kGlobal, "kel.security.enabled", 1, "the engine's security is used"),
    boolean(kGlobal, "kel.session.affinity", 1, "requests keep session affinity"),
    levels("kel.plugin.log.level", "ERROR|INFORM", "levels the plug-in logs"),
    levels("kel.native.log.level", "ERROR|INFORM", "levels of the trace file"),
    text(kGlobal, "kel.logs.dir", nullptr, "directory of the trace file"),
    required(5, text(kGlobal, "kel.tmp.dir", nullptr,
                     "directory of the queues, rules and vhosts files")),
    required(2, text(kGlobal, "kel.library.path", nullptr, "directory of the engine's libraries")),
    required(3, text(kGlobal, "kel.commonserv.lib", "brmcommon.dll",
                     "the engine's common-services library")),
    transport_library(0, "kel.library.in.jni", "brminj.dll", "transport library of JNI queues"),
    required(4, transport_library(1, "kel.library.out", "brmoutc.dll",
                                  "transport library of FASTLINK queues")),
    transport_library(2, "kel.library.in.msjvm", "brminm.dll", "transport library of MSJVM queues"),
    transport_library(3, "kel.library.iiop", "brmiiop.dll", "transport library of IIOP queues"),
    required(6, text(kGlobal, "kel.adminqueue", nullptr,
                     "the admin queue, always the first se interface")),
    list("kel.srvgrp", "further queues"),
    text(kGlobal, "kel.srvgrp.runsqueue", nullptr, "the queue that runs servlets"),

    // Settings of one queue.
    integer(kQueue, ".ss", 0, "native stack size"),
    integer(kQueue, ".oss", 0, "Java stack size"),
    integer(kQueue, ".ms", 0, "initial Java heap size"),
    integer(kQueue, ".mx", 0, "maximum Java heap size"),
    boolean(kQueue, ".classgc", 0, "class garbage collection"),
    boolean(kQueue, ".asyncgc", 0, "asynchronous garbage collection"),
    boolean(kQueue, ".verify", 0, "byte-code verification"),
    boolean(kQueue, ".debug", 0, "the Java debugger"),
    integer(kQueue, ".debug.port", 0, "the Java debugger's port"),
    boolean(kQueue, ".verbosegc", 0, "verbose garbage collection"),
    boolean(kQueue, ".verbose", 0, "verbose Java runtime"),
    boolean(kQueue, ".use.system.classpath", 0, "the system classpath is added"),
    text(kQueue, ".compiler", nullptr, "just-in-time compiler"),
    text(kQueue, ".classpath", nullptr, "Java classpath"),
    text(kQueue, ".java.libpath", nullptr, "directory of the JVM library"),
    text(kQueue, ".library", nullptr, "the JVM library"),
    text(kQueue, ".library.debug", nullptr, "the JVM library for debugging"),
    text(kQueue, ".java.path", nullptr, "directory of the Java executables"),
    text(kQueue, ".java.exe", "java", "the Java executable"),
    text(kQueue, ".java.debugexe", "java_g", "the Java executable for debugging"),
    text(kQueue, ".cmdline", nullptr, "the engine's command-line parameters"),
    text(kQueue, ".stub", "brmstub.dll", "the queue's stub library"),
    word(kQueue, ".type", kInterfaceTypes, false, "transport interface type"),
    boolean(kQueue, ".push", 1, "the interface uses the push model"),
    boolean(kQueue, ".keepaffinity", 1, "the interface keeps session affinity"),
    text(kQueue, ".affinityidname", "sesessionid", "session identifier used for affinity"),
    integer(kQueue, ".clonescount", 1, "number of clones", 1),

    // Settings of one clone.
    text(kClone, ".host", "localhost", "host of the clone"),
    integer(kClone, ".port", 0, "port of the clone", 1),
    word(kClone, ".type", kRemoteCloneTypes, true, "a remote clone; any other text is a local one"),
    real(kClone, ".lbf", 1.0, 0.1, 10.1, "load-balancing factor"),
};
// clang-format on

// The row of a setting, found while compiling: an unknown key does not build.
consteval const Setting &setting(Scope scope, std::string_view key) {
  for (const auto &row : kSettings) {
    if (row.scope == scope && row.key == key) return row;
  }
  throw "no such setting";
}

consteval const Setting &global(std::string_view key) { return setting(kGlobal, key); }
consteval const Setting &queue(std::string_view suffix) { return setting(kQueue, suffix); }
consteval const Setting &clone(std::string_view suffix) { return setting(kClone, suffix); }

// The rows for which place(row) is not negative, each at index place(row);
// two rows at one place, or a place left empty, do not build.
template <auto place>
consteval auto rows_by_place() {
  std::array<const Setting *, std::size(kSettings)> all{};
  std::array<bool, std::size(kSettings)> placed{};
  std::size_t count = 0;
  for (const auto &row : kSettings) {
    const int at = place(row);
    if (at < 0) continue;
    if (placed[static_cast<std::size_t>(at)]) throw "two settings at one place";
    placed[static_cast<std::size_t>(at)] = true;
    all[static_cast<std::size_t>(at)] = &row;
    ++count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!placed[i]) throw "a place without a setting";
  }
  return std::pair{all, count};
}

template <auto place>
consteval auto rows_placed() {
  constexpr auto all = rows_by_place<place>();
  std::array<const Setting *, all.second> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = all.first[i];
  return rows;
}

// The settings start-up requires, in the order of its check: the first
// missing one is the one reported.
inline constexpr auto kRequired =
    rows_placed<[](const Setting &row) { return row.required - 1; }>();

// The transport library settings, indexed by interface type (the index of
// the type's word in kInterfaceTypes).
inline constexpr auto kTransportLibraries =
    rows_placed<[](const Setting &row) { return row.transport; }>();

static_assert(kTransportLibraries.size() == kInterfaceTypes.size(),
              "every interface type names one transport library");

}  // namespace kel::config

#endif  // KEL_CONFIG_TABLE_H
