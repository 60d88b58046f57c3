/*
 * Turns bootcheck's arguments into Options in one left-to-right pass and holds the usage text.
 * --help and --version return at once, so nothing after them is looked at. Every other option
 * accumulates into Options. The one argument that is not an option, or a lone "-", becomes the
 * file. On any error the reason goes to error and nothing is returned.
 */
#include "options.h"

#include <string_view>

namespace bootcheck {

// The exit statuses listed here are the values of Status in options.h; a change to either must be
// made in both.
const char kUsage[] =
    "Usage: bootcheck [--queue NAME] [--settings] [--strict] [--level LEVELS] FILE\n"
    "       bootcheck --markdown | --help | --version\n"
    "\n"
    "Loads the bootstrap properties FILE and validates it exactly as the\n"
    "plug-in's start-up does (load_properties, validate_bootstrap), printing\n"
    "every message to standard error as \"Level - message\". It writes no\n"
    "trace file.\n"
    "\n"
    "It also warns wherever the reader takes FILE otherwise than its author\n"
    "may have meant (the plug-in reads it the same way, silently): a line\n"
    "longer than 2048 characters is cut and its rest read as another line; a\n"
    "NUL byte ends a line; a line without '=' or with an empty value defines\n"
    "nothing; a number outside the 32-bit range wraps; of a key defined twice\n"
    "the first definition wins. These warnings leave the exit status alone\n"
    "unless --strict is given.\n"
    "\n"
    "  --queue NAME    also run the Java runtime checks of queue NAME and print\n"
    "                  the classpath built for it to standard output\n"
    "  --settings      print every setting the configuration accessors know to\n"
    "                  standard output: key=value # file or # default; a key\n"
    "                  the file lacks and that has no default or that\n"
    "                  start-up requires is printed as a comment\n"
    "  --strict        fail (exit status 4) when the reader warned about FILE\n"
    "  --level LEVELS  the messages to print, written as the log-level keys\n"
    "                  are (default \"ERROR|WARNING|INFORM|TRACE\")\n"
    "  --markdown      print the settings reference of docs/CONFIGURATION.md\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "\n"
    "Exit status:\n"
    "  0  start-up would accept FILE (and the queue's Java runtime passes)\n"
    "  1  start-up would refuse FILE: it cannot be read or fails validation\n"
    "  2  wrong command line\n"
    "  3  FILE passes, but the Java runtime checks of the queue fail\n"
    "  4  FILE passes, but --strict is given and the reader warned about it\n";

std::optional<Options> parse_options(std::span<const char *const> args, std::string &error) {
  Options options;
  bool file_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Options that take a value read it from the next argument.
    auto value = [&](std::string &into) {
      if (i + 1 >= args.size()) {
        error = std::string(arg) + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    // An early return, so "--help --bogus" succeeds; errors in later arguments are never reported.
    if (arg == "--help" || arg == "-h") {
      options.action = Options::Action::kHelp;
      return options;
    }
    if (arg == "--version") {
      options.action = Options::Action::kVersion;
      return options;
    }
    // Unlike --help, parsing goes on, so later arguments are still checked and a later --help or
    // --version replaces this action.
    if (arg == "--markdown") {
      options.action = Options::Action::kMarkdown;
    } else if (arg == "--settings") {
      options.settings = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--queue") {
      // Checked before the value is read, so "--queue a --queue" reports "given twice" rather than
      // a missing value.
      if (!options.queue.empty()) {
        error = "--queue given twice";
        return std::nullopt;
      }
      if (!value(options.queue) || options.queue.empty()) {
        // An empty name ("--queue ''") gets this message; a missing argument keeps the "needs a
        // value" message that value already wrote.
        if (error.empty()) error = "--queue needs a queue name";
        return std::nullopt;
      }
    } else if (arg == "--level") {
      // The text is not checked here, and a repeated --level takes the last value.
      if (!value(options.levels)) return std::nullopt;
    } else if (arg.starts_with("-") && arg != "-") {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    } else if (file_given) {
      error = "more than one file given";
      return std::nullopt;
    } else {
      options.file = arg;
      file_given = true;
    }
  }
  // Only the check action needs a file: "--markdown" alone succeeds, and a file given alongside it
  // is accepted.
  if (options.action == Options::Action::kCheck && !file_given) {
    error = "no bootstrap properties file given";
    return std::nullopt;
  }
  return options;
}

}  // namespace bootcheck
