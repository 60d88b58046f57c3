// The command line of bootcheck.
#ifndef BOOTCHECK_OPTIONS_H
#define BOOTCHECK_OPTIONS_H

#include <optional>
#include <span>
#include <string>

namespace bootcheck {

// Exit statuses, as --help documents them.
enum class Status : int {
  kAccepted = 0,      // start-up would accept the file (and the queue)
  kRefused = 1,       // start-up would refuse the file
  kUsage = 2,         // wrong command line
  kQueueRefused = 3,  // the file passes, a queue's Java runtime does not
  kReaderWarned = 4,  // --strict: the file passes, but the reader warned about it
};

struct Options {
  enum class Action { kCheck, kMarkdown, kHelp, kVersion };
  Action action = Action::kCheck;
  std::string file;
  std::string queue;  // empty: no queue checks
  bool settings = false;
  bool strict = false;  // the reader's warnings fail the check
  std::string levels = "ERROR|WARNING|INFORM|TRACE";
};

// The options, or nothing after writing the reason to error.
std::optional<Options> parse_options(std::span<const char *const> args, std::string &error);

extern const char kUsage[];

}  // namespace bootcheck

#endif  // BOOTCHECK_OPTIONS_H
