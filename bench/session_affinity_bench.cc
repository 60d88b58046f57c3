// Case 8: finding the session state and reading the clone id from it, once
// in the URI and once in a cookie header of 20 cookies.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kel_records.h"
#include "open_se_util.h"
#include "summary.h"

namespace {

// The name looked for, shared by both requests: in the URI of the first and as the last cookie of
// the second.
constexpr char kSessionName[] = "sesessionid";

// A request's ten headers; the "cookie" header holds 20 cookies with the
// session state in the last one.
struct Request {
  std::vector<std::string> names = {"host",   "user-agent", "accept",     "accept-language",
                                    "accept-encoding", "referer",  "connection",
                                    "cache-control",   "cookie",   "x-forwarded-for"};
  std::vector<std::string> values;
  // The stub points into these vectors and strings, so a `Request` must stay where it was built; a
  // copy would still point at the original's data.
  std::vector<char *> name_ptrs, value_ptrs;
  std::string uri;
  kel_request_stub stub{};

  explicit Request(std::string request_uri) : uri(std::move(request_uri)) {
    std::string cookies;
    // Nineteen cookies of the form "pref0=value0; " and so on, then the session cookie, so the
    // header holds 20 and the wanted one is found last.
    for (int i = 0; i < 19; ++i) cookies += "pref" + std::to_string(i) + "=value" + std::to_string(i) + "; ";
    cookies += std::string(kSessionName) + "=00A1B2C3D4E5F60718293A4B5C6D7E8F";
    values = {"www.example.com:8080", "Mozilla/5.0 (X11; Linux x86_64)",
              "text/html,application/xhtml+xml", "en-GB,en;q=0.9", "gzip, deflate",
              "http://www.example.com/app/", "keep-alive", "no-cache", cookies, "10.0.0.7"};
    for (auto &name : names) name_ptrs.push_back(name.data());
    for (auto &value : values) value_ptrs.push_back(value.data());
    stub.req_uri = uri.data();
    stub.header_names = name_ptrs.data();
    stub.header_values = value_ptrs.data();
    stub.header_count = static_cast<int>(names.size());
  }
};

// One untimed call first proves that locating and parsing succeed and give `expected_clone`; the
// timed loop can therefore ignore both return codes.
void locate_and_parse(benchmark::State &state, const Request &request, int expected_clone) {
  const char *start = nullptr;
  int length = 0;
  int clone = -1;
  if (kelu_locate_clone_id_in_session_state(&request.stub, kSessionName, &start, &length,
                                            nullptr) != 0 ||
      kelu_parse_session_state_to_clone_id(start, &clone) != 0 || clone != expected_clone) {
    state.SkipWithError("session state not found");
    return;
  }
  for (auto _ : state) {
    kelu_locate_clone_id_in_session_state(&request.stub, kSessionName, &start, &length,
                                          nullptr);
    kelu_parse_session_state_to_clone_id(start, &clone);
    benchmark::DoNotOptimize(clone);
  }
}

void BM_CloneIdInUri(benchmark::State &state) {
  // The session state follows the session name between '$' signs in the path, before the
  // ";jsessionid" part and the query.
  const Request request("/app/catalog/item$sesessionid$00A1XYZQW3RT5;jsessionid=x?id=42");
  locate_and_parse(state, request, 0x00A1);
}
BENCHMARK(BM_CloneIdInUri);

void BM_CloneIdInCookies(benchmark::State &state) {
  // The URI carries no session name, so the only session state is the last cookie of the "cookie"
  // header.
  const Request request("/app/catalog/item?id=42");
  locate_and_parse(state, request, 0x00A1);
}
BENCHMARK(BM_CloneIdInCookies);

// Neither row has a denominator or a counter, so each shows the median CPU time per iteration in
// nanoseconds.
nsbench::Row uri{{"8  clone id from the URI (ns)", "BM_CloneIdInUri", "", "", {}}};
nsbench::Row cookie{{"8  clone id from a 20-cookie header (ns)", "BM_CloneIdInCookies", "", "", {}}};

}  // namespace
