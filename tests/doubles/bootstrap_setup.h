// A valid bootstrap layout for tests, in a fresh temporary folder:
//   <tmp>/server/lib      server root with its lib folder
//   <tmp>/libs            "kel.library.path": the transport double A (as
//                         "transport.so"), the engine double (as
//                         "common.so", the common-services library)
//   <tmp>/queues          "kel.tmp.dir"
// and the keys that name them, with an admin queue "admin" of type FASTLINK.
// A test changes settings() before write() or load(); erase a key to drop it.
#ifndef NS_TEST_BOOTSTRAP_SETUP_H
#define NS_TEST_BOOTSTRAP_SETUP_H

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "doubles.h"
#include "handles.h"
#include "property.h"
#include "temp_dir.h"

namespace doubles {

// A loaded property table, destroyed with the owner.
using Table = kel::PropertiesHandle;

class BootstrapSetup {
 public:
  BootstrapSetup() {
    namespace fs = std::filesystem;
    dir_.mkdir("server/lib");
    dir_.mkdir("queues");
    dir_.mkdir("libs");
    fs::create_symlink(TRANSPORT_DOUBLE_A_PATH, dir_ / "libs/transport.so");
    fs::create_symlink(ENGINE_DOUBLE_PATH, dir_ / "libs/common.so");
    settings_ = {
        {"server.root", dir_ / "server"},      {"kel.library.path", dir_ / "libs"},
        {"kel.commonserv.lib", "common.so"},   {"kel.library.out", "transport.so"},
        {"kel.tmp.dir", dir_ / "queues"},      {"kel.adminqueue", "admin"},
        {"kel.srvgrp.admin.type", "FASTLINK"},
    };
  }

  const nstest::TempDir &dir() const { return dir_; }
  std::map<std::string, std::string> &settings() { return settings_; }
  std::string operator[](const std::string &key) const { return settings_.at(key); }

  // Writes the settings as bootstrap.properties; returns its path.
  std::string write() const {
    std::string text = "# bootstrap for a test\n";
    for (const auto &[key, value] : settings_) text += key + "=" + value + "\n";
    return dir_.write("bootstrap.properties", text);
  }

  // The written file, loaded (null when it cannot be).
  Table load() const { return Table(load_properties(write().c_str(), nullptr)); }

 private:
  nstest::TempDir dir_;
  std::map<std::string, std::string> settings_;
};

}  // namespace doubles

#endif  // NS_TEST_BOOTSTRAP_SETUP_H
