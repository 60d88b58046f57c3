// Raw bytes from a client through the runnable host, in process: its request
// head parser, its request handler with the demo's directives (the plug-in's
// auth_exit and service_exit, the sample engine behind them, the static
// files), over a local socket pair - nothing of the network.
//
// Checks beyond "no crash": the head parser gives the same result whether
// the bytes come at once or in two parts, and everything the server writes
// begins with a status line.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "host_config.h"
#include "host_lifecycle.h"
#include "host_log.h"
#include "http_head.h"
#include "ns_plugin.h"
#include "request_handler.h"
#include "server.h"
#include "site.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxRequestsPerInput = 16;
const nshost::ServerOptions kOptions{.io_timeout_ms = 1000};
const std::size_t kMaxFields = nshost::ServerOptions{}.max_header_fields;

void Write(const fs::path &path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class NullSink final : public nsapi_host::LogSink {
 public:
  void write(const nsapi_host::LogEntry &) override {}
};

// The demo site in a folder of its own, started once: the plug-in's
// functions are those linked into this program.
class DemoSite {
 public:
  DemoSite() {
    char pattern[] = "/tmp/nsfuzz_request.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    root_ = pattern;
    const std::string r = root_.string();
    Write(root_ / "conf/magnus.conf",
          "ServerName localhost\nPort 8080\nAddress 127.0.0.1\nErrorLog " + r +
              "/logs/errors\nRqThrottle 1\n"
              "Init fn=\"init_exit\" bootstrap.properties=\"" + r +
              "/conf/bootstrap.properties\"\n");
    Write(root_ / "conf/obj.conf",
          "<Object name=\"default\">\nAuthTrans fn=\"auth_exit\"\n"
          "NameTrans fn=\"pfx2dir\" from=\"/manual\" dir=\"" + r + "/manual\"\n"
          "NameTrans fn=\"document-root\" root=\"" + r + "/docs\"\n"
          "Service fn=\"service_exit\" root=\"" + r + "/docs\"\n"
          "Service fn=\"send-file\"\n</Object>\n");
    Write(root_ / "conf/mime.types",
          "type=text/html exts=htm,html\ntype=text/plain exts=txt\n");
    Write(root_ / "conf/bootstrap.properties",
          "server.root=" + r + "/server-root\nkel.library.path=" + r + "/kel/lib\n"
          "kel.commonserv.lib=libsample_engine.so\nkel.library.out=libsample_transport.so\n"
          "kel.tmp.dir=" + r + "/tmp\nkel.adminqueue=admin\nkel.logs.dir=" + r + "/logs\n"
          "kel.native.log.level=ERROR\n"
          "kel.srvgrp.admin.type=FASTLINK\nkel.srvgrp.admin.affinityidname=sesessionid\n"
          "kel.srvgrp.admin.clonescount=1\nkel.srvgrp.admin.clone1.type=local\n"
          "kel.srvgrp.admin.clone1.host=localhost\nkel.srvgrp.admin.clone1.port=9001\n"
          "kel.srvgrp.admin.clone1.lbf=1.0\n"
          "sample.users=alice:wonderland\nsample.clone.id=00a1\n");
    Write(root_ / "docs/index.html", "<html><body>index</body></html>\n");
    Write(root_ / "docs/hello.txt", "hello\n");
    Write(root_ / "manual/readme.txt", "manual\n");
    fs::create_directories(root_ / "server-root/lib");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "kel/lib");
    fs::create_symlink(SAMPLE_ENGINE_PATH, root_ / "kel/lib/libsample_engine.so");
    fs::create_symlink(SAMPLE_TRANSPORT_PATH, root_ / "kel/lib/libsample_transport.so");
    // The site's files, and the plug-in's "mime.types" at Init, are read in
    // the configuration folder; the program goes back where it was (it may
    // have been given relative paths).
    const nsfuzz::WorkingDirectory cwd(root_ / "conf");

    nsapi_host::set_log_sink(std::make_shared<NullSink>());
    std::string error;
    std::vector<std::string> warnings;
    site_ = nshost::LoadSite(&error, &warnings);
    if (!site_) std::abort();
    site_->functions.Register("init_exit", init_exit);
    site_->functions.Register("auth_exit", auth_exit);
    site_->functions.Register("service_exit", service_exit);
    nsapi_host::HostConfig config;
    config.port = 8080;
    config.server_hostname = "localhost";
    config.objset = site_->objset;
    nsapi_host::set_config(config);
    nshost::InstallResponseHooks();
    if (!nshost::RunInits(site_.get(), &error) || !nshost::BindDirectives(site_.get(), &error))
      std::abort();
  }
  ~DemoSite() {
    nsapi_host::run_restart_hooks();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  DemoSite(const DemoSite &) = delete;
  DemoSite &operator=(const DemoSite &) = delete;

  const nshost::Site &site() const { return *site_; }

 private:
  fs::path root_;
  std::unique_ptr<nshost::Site> site_;
};

// Reads what the server wrote so far (the client's side never blocks).
std::string Drain(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

void ExpectResponse(const std::string &written) {
  if (!written.empty() && !written.starts_with("HTTP/1.1 ")) std::abort();
}

// The parser reads the same head from the bytes in two parts as at once.
void CheckSplitParse(std::string_view bytes) {
  nshost::RequestHead whole_head;
  const nshost::HeadResult whole = nshost::ParseRequestHead(bytes, &whole_head, 0, kMaxFields);
  const std::size_t split = bytes.size() / 2;
  nshost::RequestHead part_head;
  nshost::HeadResult parts =
      nshost::ParseRequestHead(bytes.substr(0, split), &part_head, 0, kMaxFields);
  if (parts.status == nshost::HeadStatus::kIncomplete)
    parts = nshost::ParseRequestHead(bytes, &part_head, split, kMaxFields);
  if (parts.status != whole.status) std::abort();
  if (whole.status == nshost::HeadStatus::kComplete &&
      (parts.head_length != whole.head_length || part_head.uri != whole_head.uri ||
       part_head.headers != whole_head.headers))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static DemoSite demo;
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  CheckSplitParse(bytes);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  const nshost::UniqueFd client(fds[1]);
  nshost::Connection connection;
  connection.fd.reset(fds[0]);
  connection.peer = "127.0.0.1";
  connection.pending.assign(bytes);
  // Everything the client sends is already here; reads beyond it see the
  // end of the stream. A write the client does not take in time fails.
  ::shutdown(client.get(), SHUT_WR);
  const timeval timeout{1, 0};
  ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(connection.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  for (int served = 0; served < kMaxRequestsPerInput && !connection.pending.empty(); ++served) {
    nshost::RequestHead head;
    const nshost::HeadResult result =
        nshost::ParseRequestHead(connection.pending, &head, 0, kMaxFields);
    if (result.status == nshost::HeadStatus::kIncomplete) break;
    if (result.status == nshost::HeadStatus::kBad) {
      ExpectResponse(nshost::ErrorResponse(result.http_status));
      break;
    }
    connection.pending.erase(0, result.head_length);
    const nshost::AfterRequest after =
        nshost::ServeRequest(demo.site(), kOptions, connection, head);
    ExpectResponse(Drain(client.get()));
    if (after == nshost::AfterRequest::kClose) break;
  }
  return 0;
}
