// Start-up faults of the running host with the plug-in: each one refuses the
// start with a clear message (in the error log, or on standard error when
// there is no error log to write to) and an exit status, never a crash.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "raw_client.h"


namespace hardening {
namespace {

using namespace std::chrono_literals;

constexpr char kInitError[] = "Maredo Quillon Initialization Error occurred.";

struct Outcome {
  int status = -1;     // as waitpid gives it; -1 when it had to be killed
  std::string output;  // standard output and standard error together
};

// Runs nshost on the demo until it ends by itself (bounded), behind the
// wrapper command when one is given. A server that starts listening instead
// is stopped, and the outcome says so.
Outcome RunUntilExit(const e2e::Demo &demo, const std::vector<std::string> &wrapper = {}) {
  std::vector<std::string> args = wrapper;
  args.insert(args.end(), {NSHOST_BINARY, "-d", demo.conf, "-p", "0"});
  int fd = -1;
  const pid_t pid = e2e::Spawn(args, &fd, true);
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  char buffer[4096];
  for (;;) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 200) > 0) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    if (outcome.output.find("listening on") != std::string::npos ||
        std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(fd);
      return outcome;
    }
  }
  ::close(fd);
  ::waitpid(pid, &outcome.status, 0);
  return outcome;
}

// Every "[plx error]" line of the error log holds one of these texts, in
// this order (other lines may stand between them).
::testing::AssertionResult ErrorLinesInOrder(const std::string &log,
                                             const std::vector<std::string> &texts) {
  std::size_t from = 0;
  for (const std::string &text : texts) {
    const std::size_t at = log.find("[plx error] reports: " + text, from);
    if (at == std::string::npos)
      return ::testing::AssertionFailure() << "no error line \"" << text << "\" in\n" << log;
    from = at + text.size();
  }
  return ::testing::AssertionSuccess();
}

class StartupFaults : public ::testing::Test {
 protected:
  nstest::TempDir dir_;
  e2e::Demo demo_{dir_.path()};
};

TEST_F(StartupFaults, EachRefusesTheStartWithAClearMessage) {
  struct Row {
    const char *name;
    // Breaks the demo; the lines its error log must then hold, in order.
    std::function<std::vector<std::string>(const e2e::Demo &)> arrange;
  };
  const auto lib = [](const e2e::Demo &demo, const char *name) {
    return demo.root + "/kel/lib/" + name;
  };
  const Row rows[] = {
      {"engine library missing",
       [&](const e2e::Demo &demo) -> std::vector<std::string> {
         e2e::SetProperty(demo.bootstrap, "kel.commonserv.lib", "libengine.so");
         return {"Error : in validate_conf_prop_values, common services DLL " +
                     lib(demo, "libengine.so") + " is not readable or not a file.",
                 "Failed to validate bootstrap properties file: " + demo.bootstrap};
       }},
      {"engine library not a shared library",
       [&](const e2e::Demo &demo) -> std::vector<std::string> {
         const std::string engine = lib(demo, "libengine.so");
         e2e::WriteFile(engine, std::string(4096, '#') + "\nnot a shared library\n");
         e2e::SetProperty(demo.bootstrap, "kel.commonserv.lib", "libengine.so");
         return {"Error 2 loading kel router library [" + engine + "]: " + engine + ": ",
                 "Error : in kelu_create_kel_obj can not locate kel init method"};
       }},
      {"engine library lacking kel_init",
       [&](const e2e::Demo &demo) -> std::vector<std::string> {
         e2e::SetProperty(demo.bootstrap, "kel.commonserv.lib", "libsample_transport.so");
         return {"Error loading function pointer for [kel_init] from [" +
                     lib(demo, "libsample_transport.so") + "]",
                 "Error : in kelu_create_kel_obj can not locate kel init method"};
       }},
      {"kel_init returning non-zero",
       [&](const e2e::Demo &demo) -> std::vector<std::string> {
         e2e::SetProperty(demo.bootstrap, "sample.clone.id", "zz");
         return {"sample engine: bad settings (sample.clone.id [zz], kel.adminqueue)"};
       }},
      {"transport library rejecting the admin queue",
       [&](const e2e::Demo &demo) -> std::vector<std::string> {
         e2e::SetProperty(demo.bootstrap, "kel.srvgrp.admin.clone1.port", nullptr);
         return {"sample transport: queue admin clone 1: bad port",
                 "Error : in validate_conf_prop_values, can not validate properties for the "
                 "admin queue.",
                 "Failed to validate bootstrap properties file: " + demo.bootstrap};
       }},
      {"bootstrap file missing",
       [&](const e2e::Demo &demo) -> std::vector<std::string> {
         std::filesystem::remove(demo.bootstrap);
         std::filesystem::create_symlink(demo.root + "/nowhere", demo.bootstrap);
         return {"Failed to load bootstrap properties file: " + demo.bootstrap};
       }},
      {"bootstrap file that cannot be read",
       [&](const e2e::Demo &demo) -> std::vector<std::string> {
         std::filesystem::remove(demo.bootstrap);
         std::filesystem::create_directory(demo.bootstrap);
         return {"Failed to load bootstrap properties file: " + demo.bootstrap};
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    nstest::TempDir dir;
    const e2e::Demo demo(dir.path());
    std::vector<std::string> errors = row.arrange(demo);
    errors.push_back(kInitError);
    const Outcome outcome = RunUntilExit(demo);
    ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.status << "\n" << outcome.output;
    EXPECT_EQ(WEXITSTATUS(outcome.status), 1) << outcome.output;
    EXPECT_EQ(outcome.output, std::string("nshost: ") + kInitError + "\n");
    const std::string log = e2e::ReadFile(demo.error_log);
    EXPECT_TRUE(ErrorLinesInOrder(log, errors));
    EXPECT_TRUE(log.ends_with(std::string("nshost reports: ") + kInitError + "\n")) << log;
  }
}

TEST_F(StartupFaults, BootstrapWithoutReadPermission) {
  std::vector<std::string> wrapper;
  if (::geteuid() == 0) {
    // Permissions do not stop root from reading: the server runs as nobody,
    // in a demo it may read and log in.
    wrapper = {SETPRIV_PATH, "--reuid=65534", "--regid=65534", "--clear-groups"};
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::all);
    for (const auto &entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::all);
    }
  }
  ASSERT_EQ(::chmod(demo_.bootstrap.c_str(), 0), 0);
  const Outcome outcome = RunUntilExit(demo_, wrapper);
  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.output;
  EXPECT_EQ(WEXITSTATUS(outcome.status), 1) << outcome.output;
  EXPECT_TRUE(ErrorLinesInOrder(e2e::ReadFile(demo_.error_log),
                                {"Failed to load bootstrap properties file: " + demo_.bootstrap,
                                 kInitError}));
}

TEST_F(StartupFaults, LogsDirectoryNotWritable) {
  // A file where the logs directory should be: nobody can create the error
  // log there, root included. The host refuses to start and says why on
  // standard error, the only place left.
  std::filesystem::remove_all(demo_.logs);
  e2e::WriteFile(demo_.logs, "not a directory\n");
  const Outcome outcome = RunUntilExit(demo_);
  ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.output;
  EXPECT_EQ(WEXITSTATUS(outcome.status), 2);
  EXPECT_EQ(outcome.output, "nshost: cannot open the error log " + demo_.error_log + "\n");
}

TEST_F(StartupFaults, TraceFileFolderNotWritableLeavesTheTraceFileOut) {
  // The trace file is optional: without a usable kel.logs.dir the plug-in
  // starts and logs through the host's error log alone.
  const std::string not_a_folder = demo_.root + "/no-logs";
  e2e::WriteFile(not_a_folder, "not a directory\n");
  e2e::SetProperty(demo_.bootstrap, "kel.logs.dir", not_a_folder.c_str());
  e2e::Server server(demo_);
  ASSERT_TRUE(server.WaitListening()) << server.first_line();
  RawClient client(server.port());
  client.Send("GET /servlet/hello HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  client.ShutdownWrite();
  EXPECT_EQ(StatusOf(client.ReadToEnd()), 200);
  EXPECT_EQ(server.Signal(SIGTERM), 0);
  EXPECT_TRUE(e2e::FilesStartingWith(demo_.logs, "trace.log.ns.").empty());
}

}  // namespace
}  // namespace hardening
