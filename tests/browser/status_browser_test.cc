// The AJP bridge's status page as a person sees it: nshost serves it with
// the plug-in and the AJP engine in front of a scripted AJP backend (clone 1)
// and a port nobody listens on (clone 2); Debian's Chromium, headless, loads
// the HTML page, and the test reads the text of its tables from the
// document Chromium built, before and after an action posted with the
// page's nonce. It also takes a screenshot of the page.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "temp_dir.h"
#include "test_support.h"

extern char **environ;

namespace {

constexpr const char *kStatusUri = "/ajp-status";

int ClosedPort() {
  // A port that was free a moment ago: nothing listens there.
  ajptest::FakeBackend probe([](ajptest::Exchange &) {});
  const int port = probe.port();
  probe.Stop();
  return port;
}

std::string Bootstrap(const std::string &root, int port1, int port2) {
  std::filesystem::create_directories(root + "/server-root/lib");
  std::filesystem::create_directories(root + "/tmp");
  std::filesystem::create_directories(root + "/logs");
  const std::filesystem::path engine(AJP_ENGINE_PATH);
  std::ostringstream out;
  out << "server.root=" << root << "/server-root\n"
      << "kel.library.path=" << engine.parent_path().string() << "\n"
      << "kel.commonserv.lib=" << engine.filename().string() << "\n"
      << "kel.library.out=" << engine.filename().string() << "\n"
      << "kel.tmp.dir=" << root << "/tmp\n"
      << "kel.logs.dir=" << root << "/logs\n"
      << "kel.native.log.level=ERROR|WARNING|INFORM\n"
      << "kel.refresh.interval=60\n"
      << "kel.status.uri=" << kStatusUri << "\n"
      << "kel.adminqueue=shop\n"
      << "kel.srvgrp.shop.type=FASTLINK\n"
      << "kel.srvgrp.shop.mount=/app\n"
      << "kel.srvgrp.shop.secret=s3cret\n"
      << "kel.srvgrp.shop.clonescount=2\n";
  const int ports[] = {port1, port2};
  for (int i = 0; i < 2; ++i) {
    const std::string c = "kel.srvgrp.shop.clone" + std::to_string(i + 1) + ".";
    out << c << "type=remote\n" << c << "host=127.0.0.1\n" << c << "port=" << ports[i] << "\n";
  }
  return out.str();
}

// Runs Debian's Chromium headless with a fresh profile; its standard output.
// What it says on standard error (much about the D-Bus it does without) goes
// to a file, shown when a check fails.
std::string g_chromium_errors;

std::string Chromium(const std::vector<std::string> &args) {
  nstest::TempDir profile;
  std::vector<std::string> argv = {CHROMIUM_PATH,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.path() + "/profile"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> c_argv;
  for (auto &arg : argv) c_argv.push_back(arg.data());
  c_argv.push_back(nullptr);
  const std::string output = profile / "stdout", errors = profile / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  // Chromium ends by itself once the page is dumped or shot; the bound is
  // for a machine busy with other work.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_chromium_errors = e2e::ReadFile(errors);
  return e2e::ReadFile(output);
}

// What a person reads in the document: the text of each table row, cells
// separated by " | ", one row a line; headings and paragraphs as lines.
std::vector<std::string> VisibleLines(const std::string &dom) {
  std::vector<std::string> lines;
  std::string line;
  bool in_cell = false;
  for (std::size_t i = 0; i < dom.size(); ++i) {
    if (dom[i] != '<') {
      if (in_cell || !line.empty()) line += dom[i];
      continue;
    }
    const std::size_t end = dom.find('>', i);
    if (end == std::string::npos) break;
    const std::string tag = dom.substr(i + 1, end - i - 1);
    i = end;
    const auto is = [&](const char *name) {
      return tag.rfind(name, 0) == 0 &&
             (tag.size() == std::strlen(name) || tag[std::strlen(name)] == ' ');
    };
    if (is("td") || is("th")) {
      if (!line.empty()) line += " | ";
      in_cell = true;
    } else if (is("/td") || is("/th")) {
      in_cell = false;
    } else if (is("h1") || is("h2") || is("p")) {
      in_cell = true;
    } else if (is("/tr") || is("/h1") || is("/h2") || is("/p")) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (line.rfind(" | ", 0) == 0) line.erase(0, 3);
      lines.push_back(line);
      line.clear();
      in_cell = false;
    }
  }
  return lines;
}

bool HasLine(const std::vector<std::string> &lines, const std::string &wanted) {
  for (const std::string &line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

TEST(StatusPageInChromium, APersonSeesTheClonesAndWhatAnActionChanged) {
  ajptest::FakeBackend backend([](ajptest::Exchange &exchange) {
    ajptest::Answer(exchange, "hello from clone 1\n", {{"Content-Type", "text/plain"}});
  });
  nstest::TempDir dir;
  e2e::Demo demo(dir.path());
  e2e::WriteFile(demo.bootstrap, Bootstrap(demo.root, backend.port(), ClosedPort()));
  e2e::Server server(demo);
  ASSERT_TRUE(server.WaitListening()) << e2e::ReadFile(demo.error_log);

  // Clone 2 refuses the first request it is given and leaves the rotation;
  // clone 1 answers all four.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e2e::Curl(server.url("/app/page")).status, 200);
  }

  const std::string url = server.url(kStatusUri);
  const std::vector<std::string> before = VisibleLines(Chromium({"--dump-dom", url}));
  ASSERT_FALSE(before.empty()) << "Chromium showed nothing:\n" << g_chromium_errors;
  for (const char *wanted : {"AJP bridge status", "Queue shop", "clone1 | clone2",
                             "route | 0001 | 0002", "host | 127.0.0.1 | 127.0.0.1",
                             "activation | active | active", "state | ok | failed",
                             "requests | 4 | 0", "last error | - | connect",
                             "activatedisablestopreset | activatedisablestopreset",
                             "2xx | 4 | 0", "connect | 0 | 1", "failovers | 0 | 1"}) {
    EXPECT_TRUE(HasLine(before, wanted)) << wanted << "\n" << Joined(before);
  }

  // The action a person's click sends: the form's fields, the nonce from
  // the page.
  const e2e::Response text = e2e::Curl(url);
  const auto at = text.body.find("nonce=");
  ASSERT_NE(at, std::string::npos) << text.body;
  const std::string nonce = text.body.substr(at + 6, text.body.find('\n', at) - at - 6);
  const e2e::Response posted = e2e::Curl(
      url, {"-H", "Accept: text/html", "--data", "nonce=" + nonce + "&queue=shop&clone=1&action=disable"});
  EXPECT_EQ(posted.status, 303) << posted.body;

  const std::vector<std::string> after = VisibleLines(Chromium({"--dump-dom", url}));
  EXPECT_TRUE(HasLine(after, "activation | disabled | active")) << Joined(after);
  EXPECT_TRUE(HasLine(after, "state | disabled | failed")) << Joined(after);

  // A picture of it, as a person's browser window shows it.
  const std::string shot = dir.path() + "/status.png";
  Chromium({"--screenshot=" + shot, "--window-size=900,1600", "--hide-scrollbars", url});
  const std::string png = e2e::ReadFile(shot);
  ASSERT_GT(png.size(), 10000U);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace

// Not a browser's part, but the same server: an action outlives the
// server's restart.
TEST(StatusPageActions, ADisabledCloneStaysDisabledAfterNshostRestarts) {
  ajptest::FakeBackend one([](ajptest::Exchange &e) { ajptest::Answer(e, "one"); });
  ajptest::FakeBackend two([](ajptest::Exchange &e) { ajptest::Answer(e, "two"); });
  nstest::TempDir dir;
  e2e::Demo demo(dir.path());
  e2e::WriteFile(demo.bootstrap, Bootstrap(demo.root, one.port(), two.port()));
  std::string nonce;
  {
    e2e::Server server(demo);
    ASSERT_TRUE(server.WaitListening()) << e2e::ReadFile(demo.error_log);
    const std::string status = e2e::Curl(server.url(kStatusUri)).body;
    const auto at = status.find("nonce=");
    ASSERT_NE(at, std::string::npos) << status;
    nonce = status.substr(at + 6, status.find('\n', at) - at - 6);
    const e2e::Response posted = e2e::Curl(
        server.url(kStatusUri), {"--data", "nonce=" + nonce + "&queue=shop&clone=2&action=disable"});
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, "queue shop clone2: disabled\n");
    EXPECT_EQ(server.Signal(SIGTERM), 0);
  }
  EXPECT_EQ(e2e::ReadFile(demo.root + "/tmp/queues.properties"),
            "kel.srvgrp.shop.clone1.activation=active\n"
            "kel.srvgrp.shop.clone2.activation=disabled\n");

  e2e::Server again(demo);
  ASSERT_TRUE(again.WaitListening()) << e2e::ReadFile(demo.error_log);
  const std::string status = e2e::Curl(again.url(kStatusUri)).body;
  EXPECT_NE(status.find("queue.shop.clone2.activation=disabled\n"), std::string::npos) << status;
  // A new start, a new nonce: the old one no longer acts.
  EXPECT_EQ(status.find("nonce=" + nonce + "\n"), std::string::npos);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(e2e::Curl(again.url("/app/x")).body, "one");
  EXPECT_EQ(two.requests(), 0);
}
