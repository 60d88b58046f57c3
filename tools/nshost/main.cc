// nshost: runs the plug-in as an NSAPI web server would.
//
//   nshost -d CONFDIR [-p PORT]
//
// Works in CONFDIR (so the plug-in finds "mime.types" there), reads
// magnus.conf and obj.conf, runs the Init directives, then serves HTTP/1.1
// until SIGTERM or SIGINT, when it runs the restart hooks (the plug-in's
// term_exit) and exits with 0.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host_config.h"
#include "host_lifecycle.h"
#include "host_log.h"
#include "request_handler.h"
#include "server.h"
#include "site.h"
#include "socket_io.h"

namespace {

constexpr char kVersion[] = "nshost/1.0";

struct Options {
  const char *conf_dir = nullptr;
  int port = -1;  // -1: magnus.conf's
};

bool ParseOptions(int argc, char **argv, Options *options) {
  int opt = 0;
  while ((opt = ::getopt(argc, argv, "d:p:")) != -1) {
    if (opt == 'd') {
      options->conf_dir = optarg;
    } else if (opt == 'p') {
      const std::string_view text = optarg;
      int port = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
      if (ec != std::errc{} || end != text.data() + text.size() || port < 0 || port > 65535) {
        return false;
      }
      options->port = port;
    } else {
      return false;
    }
  }
  return options->conf_dir != nullptr && optind == argc;
}

// Start-up failures after the error log is open go there too.
int Fail(const std::string &message) {
  __nsapi30_table->f_log_error(LOG_FAILURE, "nshost", nullptr, nullptr, "%s", message.c_str());
  std::fprintf(stderr, "nshost: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: nshost -d CONFDIR [-p PORT]\n");
    return 2;
  }
  if (::chdir(options.conf_dir) != 0) {
    std::fprintf(stderr, "nshost: cannot work in %s: %s\n", options.conf_dir, std::strerror(errno));
    return 2;
  }
  // Only the main thread takes these signals (every thread started later,
  // the plug-in's included, inherits the mask); SIGPIPE never ends us.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::vector<std::string> warnings;
  auto site = nshost::LoadSite(&error, &warnings);
  if (!site) {
    std::fprintf(stderr, "nshost: %s\n", error.c_str());
    return 2;
  }
  auto log = std::make_shared<nsapi_host::FileLogSink>(site->magnus.error_log);
  if (!log->is_open()) {
    std::fprintf(stderr, "nshost: cannot open the error log %s\n", site->magnus.error_log.c_str());
    return 2;
  }
  nsapi_host::set_log_sink(log);
  for (const auto &warning : warnings) {
    __nsapi30_table->f_log_error(LOG_WARN, "nshost", nullptr, nullptr, "%s", warning.c_str());
  }

  // Listening comes first, so the plug-in learns the real port at Init.
  const std::string &address = site->magnus.address;
  nshost::UniqueFd listener = nshost::Listen(
      address, options.port >= 0 ? options.port : site->magnus.port, &error);
  if (!listener) return Fail(error);
  const int port = nshost::BoundPort(listener.get());

  nsapi_host::HostConfig config;
  config.port = port;
  config.server_hostname = site->magnus.server_name;
  config.server_id = "nshost";
  config.version = kVersion;
  config.objset = site->objset;
  nsapi_host::set_config(config);

  nshost::InstallResponseHooks();
  if (!nshost::RunInits(site.get(), &error) || !nshost::BindDirectives(site.get(), &error)) {
    return Fail(error);
  }

  nshost::ServerOptions server_options = site->magnus.server;
  server_options.report = [](const std::string &line) {
    __nsapi30_table->f_log_error(LOG_WARN, "nshost", nullptr, nullptr, "%s", line.c_str());
  };
  const nshost::Site &serving = *site;
  nshost::Server server(std::move(listener), server_options,
                        [&serving, &server_options](nshost::Connection &connection,
                                                    const nshost::RequestHead &head) {
                          return nshost::ServeRequest(serving, server_options, connection, head);
                        });
  if (!server.Start(&error)) return Fail(error);
  __nsapi30_table->f_log_error(LOG_INFORM, "nshost", nullptr, nullptr, "%s listening on %s:%d",
                             kVersion, address.c_str(), port);
  std::printf("listening on %s:%d\n", address.c_str(), port);
  std::fflush(stdout);

  int signo = 0;
  while (sigwait(&stop_signals, &signo) != 0) {
  }
  server.Stop();
  nsapi_host::run_restart_hooks();
  __nsapi30_table->f_log_error(LOG_INFORM, "nshost", nullptr, nullptr, "stopped by %s",
                             signo == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
