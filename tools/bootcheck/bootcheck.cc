/*
 * Checks a bootstrap properties file from the command line and turns the outcome into an exit
 * status. run parses the options, answers help, version and markdown at once, and passes a check
 * request to check. check loads and validates the file through check_bootstrap, which fills table
 * even when it refuses the file. It then prints the settings and checks the named queue before it
 * weighs the results. A refused file ranks above a refused queue, and a refused queue ranks above
 * reader warnings under --strict.
 */
#include "bootcheck.h"

#include <string>

#include "check.h"
#include "options.h"
#include "settings_report.h"
#include "stream_logger.h"

namespace bootcheck {

namespace {

int status(Status s) { return static_cast<int>(s); }

int check(const Options &options, std::FILE *out, std::FILE *err) {
  // options.levels stays whole so the error message below can quote what the user typed.
  std::string levels = options.levels;  // parsing cuts the text
  int mask = 0;
  if (kelu_parse_loglevels(levels.data(), &mask) != 0) {
    std::fprintf(err, "bootcheck: --level: not a list of levels: %s\n%s", options.levels.c_str(),
                 kUsage);
    return status(Status::kUsage);
  }
  StreamLogger logger(err, mask);

  Table table;
  int reader_warnings = 0;
  const bool accepted =
      check_bootstrap(options.file.c_str(), logger.get(), table, reader_warnings);
  // An empty table means the file could not be loaded at all, so there are no settings to print
  // and no queue to check.
  if (!table) return status(Status::kRefused);
  if (options.settings) print_settings(*table, options.queue, out);
  // The settings and the queue run even for a refused file, so their output and messages still
  // appear; only the status ranking below picks the result.
  const bool queue_passed =
      options.queue.empty() || check_queue(table.get(), options.queue.c_str(), logger.get(), out);
  if (!accepted) return status(Status::kRefused);
  if (!queue_passed) return status(Status::kQueueRefused);
  return status(options.strict && reader_warnings > 0 ? Status::kReaderWarned
                                                      : Status::kAccepted);
}

}  // namespace

int run(std::span<const char *const> args, std::FILE *out, std::FILE *err) {
  std::string error;
  const auto options = parse_options(args, error);
  if (!options) {
    std::fprintf(err, "bootcheck: %s\n%s", error.c_str(), kUsage);
    return status(Status::kUsage);
  }
  switch (options->action) {
    case Options::Action::kHelp:
      std::fputs(kUsage, out);
      return status(Status::kAccepted);
    case Options::Action::kVersion:
      std::fprintf(out, "bootcheck (ns_plugin) %s\n", NS_PLUGIN_VERSION);
      return status(Status::kAccepted);
    case Options::Action::kMarkdown:
      print_markdown(out);
      return status(Status::kAccepted);
    case Options::Action::kCheck:
      break;
  }
  return check(*options, out, err);
}

}  // namespace bootcheck
