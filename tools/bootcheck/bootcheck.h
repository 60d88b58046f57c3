// bootcheck: the configuration test of the plug-in. See kUsage in
// options.cc for the command line and the exit statuses.
#ifndef BOOTCHECK_BOOTCHECK_H
#define BOOTCHECK_BOOTCHECK_H

#include <cstdio>
#include <span>

namespace bootcheck {

// Runs the command line args (without the program name); reports go to out,
// messages to err. Returns the exit status.
int run(std::span<const char *const> args, std::FILE *out, std::FILE *err);

}  // namespace bootcheck

#endif  // BOOTCHECK_BOOTCHECK_H
