// Case 11: the AJP engine's per-request packet work. Encoding the forward
// request of a browser's GET (ten headers, route and secret) and decoding
// the three packets of a 400-byte answer (headers, body chunk, end), each
// into storage kept from the request before, as the engine keeps it per
// thread; with the heap allocations per request.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "codec.h"
#include "summary.h"

namespace {

// Holds a browser GET's ten headers and a kel_request_stub that points into them. name_ptrs and
// value_ptrs hold the strings' own buffers, so the object must stay where its constructor built
// it.
struct BrowserGet {
  std::vector<std::string> names = {"host",   "user-agent", "accept",     "accept-language",
                                    "accept-encoding", "referer",  "connection",
                                    "cache-control",   "cookie",   "x-forwarded-for"};
  std::vector<std::string> values = {
      "www.example.com:8080", "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101",
      "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "en-GB,en;q=0.9",
      "gzip, deflate", "http://www.example.com/app/", "keep-alive", "no-cache",
      "pref=1; sesessionid=19A3F0C4D2E5B6A78190C2D3E4F50617.0001", "10.0.0.7"};
  std::vector<char *> name_ptrs, value_ptrs;
  // Value-initialized, so every field the constructor leaves unset is zero or null.
  kel_request_stub stub{};

  BrowserGet() {
    for (auto &name : names) name_ptrs.push_back(name.data());
    for (auto &value : values) value_ptrs.push_back(value.data());
    stub.method = const_cast<char *>("GET");
    stub.protocol = const_cast<char *>("HTTP/1.1");
    stub.req_uri = const_cast<char *>("/app/catalog/item");
    stub.query_string = const_cast<char *>("id=42");
    stub.remote_addr = const_cast<char *>("10.0.0.7");
    stub.server_name = const_cast<char *>("www.example.com");
    stub.server_port = 8080;
    // Both arrays share one index: entry i pairs names[i] with values[i], and header_count gives
    // 10.
    stub.header_names = name_ptrs.data();
    stub.header_values = value_ptrs.data();
    stub.header_count = static_cast<int>(names.size());
  }
};

// The heap allocations of one more run of work, once the storage is warm:
// counted outside the timed loop.
template <typename Work>
void CountAllocations(benchmark::State &state, Work work) {
  nsbench::allocs::start();
  work();
  // The counts are thread_local, so only this thread's allocations are seen; .own leaves out what
  // a Suspend set aside.
  state.counters["allocs"] = static_cast<double>(nsbench::allocs::stop().own);
}

void BM_AjpEncodeForwardRequest(benchmark::State &state) {
  const BrowserGet request;
  ajp::ForwardExtras extras;
  extras.route = "0001";
  extras.secret = "bridge-secret";
  extras.no_body = true;
  ajp::Bytes out;
  const auto encode = [&] { return ajp::EncodeForwardRequest(request.stub, extras, out); };
  // Encoding into the same out each call, this first call grows it. The timed loop and the count
  // then see storage kept from the request before.
  encode();
  for (auto _ : state) benchmark::DoNotOptimize(encode());
  CountAllocations(state, encode);
}
BENCHMARK(BM_AjpEncodeForwardRequest);

// A container packet's payload: what follows 'A' 'B' and the length.
void Append(std::vector<std::uint8_t> &out, std::initializer_list<unsigned> bytes) {
  // Each value keeps only its low eight bits.
  for (const unsigned b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}
void AppendString(std::vector<std::uint8_t> &out, const std::string &text) {
  // The length goes big-endian in two bytes, then the bytes, then a zero byte the length leaves
  // out. For example, "200" gives 00 03 '2' '0' '0' 00, six bytes.
  Append(out, {static_cast<unsigned>(text.size() >> 8), static_cast<unsigned>(text.size() & 0xFF)});
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void BM_AjpDecodeReply(benchmark::State &state) {
  std::vector<std::uint8_t> headers;
  Append(headers, {ajp::kSendHeaders, 0x00, 0xC8});
  AppendString(headers, "200");
  // Four headers follow, the count the decode check demands. Three are given by a two-byte code
  // beginning 0xA0 and X-Probe-Route by its name, each followed by its value string.
  Append(headers, {0x00, 0x04, 0xA0, 0x01});
  AppendString(headers, "text/html;charset=UTF-8");
  Append(headers, {0xA0, 0x03});
  AppendString(headers, "400");
  AppendString(headers, "X-Probe-Route");
  AppendString(headers, "0001");
  Append(headers, {0xA0, 0x07});
  AppendString(headers, "sesessionid=19A3F0C4D2E5B6A78190C2D3E4F50617.0001; Path=/; HttpOnly");
  std::vector<std::uint8_t> chunk;
  // 0x01 0x90 is 400, the chunk's length. It matches the 400 'x' bytes added next and the size the
  // check demands; a zero byte ends the chunk.
  Append(chunk, {ajp::kSendBodyChunk, 0x01, 0x90});
  chunk.resize(chunk.size() + 400, 'x');
  chunk.push_back(0);
  // decode's last check requires message.reuse to be set after this packet.
  const std::vector<std::uint8_t> end = {ajp::kEndResponse, 1};
  ajp::Message message;
  const auto decode = [&] {
    // One Message takes all three packets in turn, so each check reads it right after its own
    // packet. ok comes last in each line, so every packet decodes on each call whatever an earlier
    // check gave.
    bool ok = ajp::DecodeMessage(headers, message) && message.headers.size() == 4;
    ok = ajp::DecodeMessage(chunk, message) && message.chunk.size() == 400 && ok;
    return ajp::DecodeMessage(end, message) && message.reuse && ok;
  };
  // Checked once before timing, which also warms message's storage for the loop and the count.
  if (!decode()) {
    state.SkipWithError("the answer did not decode");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode());
  CountAllocations(state, decode);
}
BENCHMARK(BM_AjpDecodeReply);

using nsbench::Bound;
using nsbench::Row;
// With no second benchmark and no counter, the row reports the time alone.
Row encode{{"11 AJP forward request of a browser's GET: encode (ns)", "BM_AjpEncodeForwardRequest",
            "", "", {}}};
Row decode{{"11 AJP answer of 3 packets, 400-byte body: decode (ns)", "BM_AjpDecodeReply", "",
            "", {}}};
// allocs reads the counter CountAllocations sets. The bound of at most 0 makes the target no heap
// allocation per request.
Row encode_allocs{{"11 heap allocations per forward request encoded", "BM_AjpEncodeForwardRequest",
                   "", "allocs", {Bound::kAtMost, 0}}};
Row decode_allocs{{"11 heap allocations per answer decoded", "BM_AjpDecodeReply", "", "allocs",
                   {Bound::kAtMost, 0}}};

}  // namespace
