// Case 10: what nshost does with a request head that has arrived whole: parse
// it, then serve it through the host layer (a site without directives
// answers 404) or send the refusal, over a local socket pair whose client
// end is read after each request. A browser's request against a head that
// repeats one header name 21,000 times (63 KB, within the 64 KiB head
// limit), once refused at the bound on header fields (MaxRqHeaders at its
// default) and once with no bound, as nshost served it before; beside them
// a head of the same size in one header, which is served.
#include <sys/socket.h>

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "browser_request.h"
#include "http_head.h"
#include "request_handler.h"
#include "server.h"
#include "site.h"
#include "summary.h"

namespace {

const nshost::ServerOptions kOptions{.io_timeout_ms = 2000};
constexpr char kUri[] = "/app/catalog/item?id=42";
constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

std::string repeated_header_request() {
  std::string text = "GET " + std::string(kUri) + " HTTP/1.1\r\nHost: www.example.com\r\n";
  for (int i = 0; i < 21000; ++i) text += "a:\n";
  return text + "\r\n";
}

std::string large_header_request() {
  return "GET " + std::string(kUri) + " HTTP/1.1\r\nHost: www.example.com\r\nX-Large: " +
         std::string(63000, 'v') + "\r\n\r\n";
}

// The server's end of a connection and the client's.
class Loopback {
 public:
  Loopback() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      connection_.fd.reset(fds[0]);
      client_.reset(fds[1]);
    }
    connection_.peer = "192.0.2.17";
  }
  bool ok() const { return static_cast<bool>(client_); }

  // Handles one head as nshost does once it has all of it; what the client
  // received.
  std::string Handle(const nshost::Site &site, std::string_view bytes, std::size_t max_fields) {
    nshost::RequestHead head;
    const nshost::HeadResult result = nshost::ParseRequestHead(bytes, &head, 0, max_fields);
    if (result.status == nshost::HeadStatus::kComplete) {
      connection_.pending.assign(bytes.substr(result.head_length));
      nshost::ServeRequest(site, kOptions, connection_, head);
    } else {
      const std::string answer = nshost::ErrorResponse(result.http_status);
      ::send(connection_.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    std::string received;
    char buffer[16 * 1024];
    for (ssize_t n; (n = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

 private:
  nshost::Connection connection_;
  nshost::UniqueFd client_;
};

void time_heads(benchmark::State &state, const std::string &bytes, std::size_t max_fields,
                std::string_view status_line) {
  const nshost::Site site;
  Loopback loopback;
  if (!loopback.ok()) {
    state.SkipWithError("no socket pair");
    return;
  }
  if (!loopback.Handle(site, bytes, max_fields).starts_with(status_line)) {
    state.SkipWithError("unexpected answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(loopback.Handle(site, bytes, max_fields));
}

const std::size_t kDefaultBound = nshost::ServerOptions{}.max_header_fields;

void BM_NshostBrowserRequest(benchmark::State &state) {
  time_heads(state, nsbench::browser_request(kUri), kDefaultBound, "HTTP/1.1 404 ");
}
BENCHMARK(BM_NshostBrowserRequest)->Unit(benchmark::kMicrosecond);

void BM_NshostRepeatedHeader(benchmark::State &state) {
  time_heads(state, repeated_header_request(), kDefaultBound, "HTTP/1.1 431 ");
}
BENCHMARK(BM_NshostRepeatedHeader)->Unit(benchmark::kMicrosecond);

void BM_NshostRepeatedHeaderUnbounded(benchmark::State &state) {
  time_heads(state, repeated_header_request(), kNoBound, "HTTP/1.1 404 ");
}
BENCHMARK(BM_NshostRepeatedHeaderUnbounded)->Unit(benchmark::kMicrosecond);

void BM_NshostLargeHeader(benchmark::State &state) {
  time_heads(state, large_header_request(), kDefaultBound, "HTTP/1.1 404 ");
}
BENCHMARK(BM_NshostLargeHeader)->Unit(benchmark::kMicrosecond);

using nsbench::Bound;
using nsbench::Row;
Row browser_ns{{"10 nshost: browser request, parsed and served (ns)", "BM_NshostBrowserRequest",
                "", "", {}}};
Row repeated_ratio{{"10 nshost: 21,000 repeats of one header, refused / browser request",
                    "BM_NshostRepeatedHeader", "BM_NshostBrowserRequest", "",
                    {Bound::kAtMost, 5.0}}};
Row unbounded_ratio{{"10 nshost: the same served without a bound / browser request",
                     "BM_NshostRepeatedHeaderUnbounded", "BM_NshostBrowserRequest", "", {}}};
Row large_ratio{{"10 nshost: one 63 KB header, served / browser request", "BM_NshostLargeHeader",
                 "BM_NshostBrowserRequest", "", {}}};

}  // namespace
