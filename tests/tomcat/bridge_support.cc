/*
 * Writes the bootstrap properties for an AJP bridge with one queue and wraps a running bridge
 * server for tests. BridgeBootstrap turns BridgeOptions into text with one numbered clone per
 * Tomcat instance. Bridge's constructor writes that text to the demo tree and starts the server.
 * The status helpers re-fetch the status page on every call and read it as key=value lines.
 * LogLines splits the error log into degree and text.
 */
#include "bridge_support.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tomcat {

// Each line is cut at three markers: the degree lies between the first "] " and the next " (", and
// the text is everything after " reports: ". A line missing any marker is skipped. For the sample
// above this gives degree "warning" and text "text".
std::vector<LogLine> LogLines(const std::string &log) {
  // [13/Dec/2026:03:32:05] warning (5632): [plx warning] reports: text
  std::vector<LogLine> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto close = line.find("] ");
    const auto paren = line.find(" (", close);
    const auto reports = line.find(" reports: ");
    if (close == std::string::npos || paren == std::string::npos || reports == std::string::npos) {
      continue;
    }
    // The offset 10 is the length of " reports: ".
    lines.push_back({line.substr(close + 2, paren - close - 2), line.substr(reports + 10)});
  }
  return lines;
}

std::string BridgeBootstrap(const std::string &root, const BridgeOptions &options) {
  // These folders are made before the text that points at them is returned. Existing folders are
  // left as they are.
  for (const char *sub : {"server-root/lib", "logs", "tmp"}) {
    std::filesystem::create_directories(root + "/" + sub);
  }
  // The prefix of every queue key, "kel.srvgrp.tomcats.".
  const std::string q = std::string("kel.srvgrp.") + kQueue + ".";
  std::ostringstream out;
  out << "server.root=" << root << "/server-root\n"
      << "kel.library.path=" << std::filesystem::path(AJP_ENGINE_PATH).parent_path().string()
      << "\n"
      << "kel.commonserv.lib=" << std::filesystem::path(AJP_ENGINE_PATH).filename().string()
      << "\n"
      << "kel.library.out=" << std::filesystem::path(AJP_ENGINE_PATH).filename().string() << "\n"
      << "kel.tmp.dir=" << root << "/tmp\n"
      << "kel.logs.dir=" << root << "/logs\n"
      << "kel.native.log.level=ERROR|WARNING|INFORM\n"
      << "kel.refresh.interval=" << options.refresh_s << "\n"
      << "kel.status.uri=" << kStatusUri << "\n"
      << "kel.adminqueue=" << kQueue << "\n"
      << q << "type=FASTLINK\n"
      << q << "mount=" << kMount << "\n"
      << q << "secret=" << options.secret << "\n"
      << q << "affinityidname=" << options.affinity_name << "\n"
      << q << "clonescount=" << options.clones.size() << "\n";
  // Clones are numbered from 1, matching clonescount and the status keys that CloneValue builds.
  // For example, the first clone writes "kel.srvgrp.tomcats.clone1.port=" followed by that
  // instance's AJP port.
  for (std::size_t i = 0; i < options.clones.size(); ++i) {
    const std::string c = q + "clone" + std::to_string(i + 1) + ".";
    const BridgeClone &clone = options.clones[i];
    out << c << "type=remote\n"
        << c << "host=127.0.0.1\n"
        << c << "port=" << clone.tomcat->ajp_port() << "\n"
        << c << "lbf=" << clone.lbf << "\n"
        << c << "route=" << clone.tomcat->route() << "\n";
  }
  // Extra keys come after the built-in ones, so a key that repeats a built-in one appears twice in
  // the output.
  for (const auto &[key, value] : options.queue) out << q << key << "=" << value << "\n";
  return out.str();
}

// demo_ is built from dir_.path(), so this depends on dir_ being constructed first. The bootstrap
// is written before the server is created from demo_.
Bridge::Bridge(const BridgeOptions &options) : demo_(dir_.path()) {
  e2e::WriteFile(demo_.bootstrap, BridgeBootstrap(demo_.root, options));
  server_ = std::make_unique<e2e::Server>(demo_);
  // started_ records whether the listening line was seen; the destructor reads it.
  started_ = server_->WaitListening();
}

Bridge::~Bridge() {
  // A server that never reported listening is not sent SIGTERM here.
  if (started_) server_->Signal(SIGTERM);
}

std::map<std::string, std::string> Bridge::Status() const {
  std::map<std::string, std::string> status;
  // Every call makes a new request. A non-200 answer gives an empty map, so StatusValue then
  // returns -1.
  const e2e::Response r = e2e::Curl(server_->url(kStatusUri));
  if (r.status != 200) return status;
  std::istringstream in(r.body);
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    // Each line splits at its first '=', so a value may itself contain '='. Lines without '=' are
    // ignored, and a repeated key keeps its last value.
    if (equals != std::string::npos) status[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return status;
}

long long Bridge::StatusValue(const std::string &key) const {
  const auto status = Status();
  const auto it = status.find(key);
  // A present but non-numeric value reads as 0 through atoll, unlike a missing key, which gives
  // -1.
  return it == status.end() ? -1 : std::atoll(it->second.c_str());
}

long long Bridge::CloneValue(int clone, const std::string &field) const {
  // The clone number uses the same 1-based numbering as BridgeBootstrap.
  return StatusValue(std::string("queue.") + kQueue + ".clone" + std::to_string(clone) + "." +
                     field);
}

std::string Bridge::CloneState(int clone) const {
  const auto status = Status();
  const auto it =
      status.find(std::string("queue.") + kQueue + ".clone" + std::to_string(clone) + ".state");
  // Gives an empty string both when the key is missing and when the page did not answer 200.
  return it == status.end() ? "" : it->second;
}

// Reads the file anew on each call, so later log lines show up.
std::string Bridge::ErrorLog() const { return e2e::ReadFile(demo_.error_log); }

}  // namespace tomcat
