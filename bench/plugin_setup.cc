/*
 * Builds, once per process, a temporary folder with a bootstrap properties file and symlinks to
 * the engine and transport libraries. It then runs the plug-in's init_exit against that folder
 * under a fixed host configuration. plugin_setup() keeps the result in a function-local static.
 * The first caller does the work, and every later caller gets the same PluginSetup, with error
 * naming the first step that failed and ready set only when init_exit proceeded.
 */
#include "plugin_setup.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "ns_plugin.h"
#include "nsapi_harness.h"

namespace nsbench {
namespace {

namespace fs = std::filesystem;

// The folder lives until the process ends: the plug-in keeps its trace file
// open and its libraries loaded.
class Layout {
 public:
  Layout() {
    std::string pattern = (fs::temp_directory_path() / "ns_bench_XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place. On failure root_ stays empty, which start() reports.
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
  }
  ~Layout() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  const fs::path &root() const { return root_; }

 private:
  fs::path root_;
};

PluginSetup start() {
  // Static, so the folder outlives start() and is removed only at process exit.
  static Layout layout;
  PluginSetup setup;
  if (layout.root().empty()) {
    setup.error = "mkdtemp failed";
    return setup;
  }
  const fs::path &root = layout.root();
  std::error_code error;
  for (const char *dir : {"server/lib", "libs", "queues", "logs"})
    fs::create_directories(root / dir, error);
  fs::create_symlink(NS_BENCH_ENGINE_PATH, root / "libs/engine.so", error);
  fs::create_symlink(NS_BENCH_TRANSPORT_PATH, root / "libs/transport.so", error);
  if (error) {
    setup.error = "bootstrap layout: " + error.message();
    return setup;
  }
  setup.logs_dir = (root / "logs").string();
  const fs::path bootstrap = root / "bootstrap.properties";
  std::ofstream(bootstrap) << "server.root=" << (root / "server").string() << "\n"
                           << "kel.library.path=" << (root / "libs").string() << "\n"
                           << "kel.commonserv.lib=engine.so\n"
                           << "kel.library.out=transport.so\n"
                           << "kel.tmp.dir=" << (root / "queues").string() << "\n"
                           << "kel.logs.dir=" << setup.logs_dir << "\n"
                           << "kel.adminqueue=admin\n"
                           << "kel.srvgrp.admin.type=FASTLINK\n";

#if !NS_BENCH_REQUEST_PATH
  setup.error = "the plug-in's entry points are not built yet";
  return setup;
#else
  // Static, so the host configuration stays in force after start() returns and for every later
  // request.
  static const nsapi_host::ConfigScope config(
      nsapi_host::HostConfig{.port = 8080, .server_hostname = "www.example.com"});
  const nsapi_host::PblockPtr init(nsapi_host::pblock_create(5));
  nsapi_host::pblock_insert_all(init.get(), {{"fn", "init_exit"},
                                             {"bootstrap.properties", bootstrap.string()}});
  if (init_exit(init.get(), nullptr, nullptr) != REQ_PROCEED) {
    // init_exit leaves its reason under "error" in the same parameter block.
    const char *why = __nsapi30_table->f_pblock_findval("error", init.get());
    setup.error = std::string("init_exit failed: ") + (why != nullptr ? why : "no error given");
    return setup;
  }
  setup.ready = true;
  return setup;
#endif
}

}  // namespace

const PluginSetup &plugin_setup() {
  static const PluginSetup setup = start();
  return setup;
}

}  // namespace nsbench
