// bootcheck FILE: would the plug-in's start-up accept this bootstrap file?
#include <cstdio>
#include <span>

#include "bootcheck.h"

int main(int argc, char **argv) {
  const std::span<const char *const> args(argv, argc > 0 ? static_cast<std::size_t>(argc) : 0);
  return bootcheck::run(args.empty() ? args : args.subspan(1), stdout, stderr);
}
