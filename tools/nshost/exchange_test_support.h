// For tests of request serving: a socket pair whose one end is the server's
// connection and the other the client's, and a site to serve from.
#ifndef NSHOST_EXCHANGE_TEST_SUPPORT_H
#define NSHOST_EXCHANGE_TEST_SUPPORT_H

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "host_http.h"
#include "host_log.h"
#include "request_handler.h"
#include "socket_io.h"

namespace nshost {

class ExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallResponseHooks(); }

  void SetUp() override { Reconnect(); }

  // A fresh connection for the next request.
  void Reconnect() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    connection_.fd.reset(fds[0]);
    connection_.peer = "10.0.0.7";
    connection_.pending.clear();
    connection_.output.clear();
    client_.reset(fds[1]);
  }

  // Serves the first request of what the client sent.
  AfterRequest Serve(const std::string &sent) {
    connection_.pending = sent;
    RequestHead head;
    const HeadResult result =
        ParseRequestHead(connection_.pending, &head, 0, ServerOptions{}.max_header_fields);
    EXPECT_EQ(result.status, HeadStatus::kComplete) << sent;
    connection_.pending.erase(0, result.head_length);
    const AfterRequest after = ServeRequest(site_, options_, connection_, head);
    ::shutdown(connection_.fd.get(), SHUT_WR);
    return after;
  }

  // What the client received.
  nsapi_host::Response Answer() {
    std::string bytes;
    char buffer[4096];
    while (WaitReadable(client_.get(), -1, 2000) == WaitResult::kReady) {
      const ssize_t n = ::recv(client_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return nsapi_host::parse_response(bytes);
  }

  nsapi_host::LogCapture log_;  // keeps the host's messages out of the output
  Site site_;
  ServerOptions options_{.io_timeout_ms = 2000};
  Connection connection_;
  UniqueFd client_;
};

}  // namespace nshost

#endif  // NSHOST_EXCHANGE_TEST_SUPPORT_H
