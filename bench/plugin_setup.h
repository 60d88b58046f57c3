// The plug-in started as a web server starts it: a bootstrap layout in a
// fresh mkdtemp folder (server root, library folder with the benchmark
// engine and a transport library, queue and log folders), the host's global
// settings, then init_exit. Done once per process, before any benchmark
// runs, so the logger chain is the same whatever order benchmarks run in.
#ifndef NS_BENCH_PLUGIN_SETUP_H
#define NS_BENCH_PLUGIN_SETUP_H

#include <string>

namespace nsbench {

struct PluginSetup {
  bool ready = false;
  std::string error;     // why not, when not ready
  std::string logs_dir;  // "kel.logs.dir": the trace file's folder
};

// Starts the plug-in on the first call; later calls give the same result.
const PluginSetup &plugin_setup();

}  // namespace nsbench

#endif  // NS_BENCH_PLUGIN_SETUP_H
