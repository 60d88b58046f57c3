/*
 * Drives the response callbacks through a simulated NSAPI host: each test plans a service for
 * "/app" as a list of engine steps, sends a request, and checks each step's return code, the
 * response the host recorded and the error and warning log lines. In the expected codes, 0 is kOk,
 * 1 kRefused, 3 kWrongInput and 7 kOutOfOrder, matching how each callback fails.
 * nsapi_host::Faults objects set up before a request make the host fail its refills, writes or
 * response start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapter_test_support.h"

namespace {

using namespace adapter_test;
using nstest::LogLine;
using StepRc = std::vector<int>;

// What servers answer when the client has gone (REQ_EXIT).
constexpr int kClientGone = -3;

// Keeps the last exchange in ex_, so a test can inspect its response after serve has returned.
class ResponseCallbacks : public ReadyAdapter {
 protected:
  // Serves "/app" with the given steps; the callbacks' results in order.
  StepRc serve(std::vector<Step> steps, const std::string &body = "", int buffer_size = 8192) {
    plan({{.uri = "/app", .service = std::move(steps)}});
    // A POST whose body follows the head in the same input; buffer_size sets the connection's
    // input buffer, which decides how much of the body is already buffered and how much
    // next_input_byte must fetch through refills.
    ex_ = request("POST /app HTTP/1.1\r\nHost: h\r\n\r\n" + body, {}, buffer_size);
    // The exit is expected to proceed even when the engine's callbacks fail; only the per-step
    // codes show the failures.
    EXPECT_EQ(service(*ex_), REQ_PROCEED);
    StepRc rcs;
    for (const auto &step : served().steps) rcs.push_back(step.rc);
    return rcs;
  }
  nsapi_host::Response response() const { return ex_->response(); }
  // Warnings are gathered with errors because short reads and short writes are reported at warning
  // level.
  std::vector<LogLine> errors() const { return log.at(KEL_LOG_ERROR | KEL_LOG_WARNING); }

  std::unique_ptr<nsapi_host::Exchange> ex_;
};

TEST_F(ResponseCallbacks, PrepareThenWrite) {
  EXPECT_EQ(serve({prepare(201, "Made", {{"Content-Type", "text/plain"}, {"X-A", "1"}}),
                   write("hello "), write("world")}),
            (StepRc{0, 0, 0}));
  const auto r = response();
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.reason, "Made");
  EXPECT_EQ(r.header("content-type"), "text/plain");
  EXPECT_EQ(r.header("X-A"), "1");
  EXPECT_EQ(r.body, "hello world");
  EXPECT_TRUE(errors().empty());
}

// With header_count 0, prepare removes any content type and inserts text/html; with headers but
// none of that name, nothing adds one.
TEST_F(ResponseCallbacks, ContentTypeOnlyFromTheEngineOrTheDefault) {
  // No headers: the default; headers without a content type: none at all
  // (the host's own default was removed before the engine ran).
  EXPECT_EQ(serve({prepare(200, "OK")}), (StepRc{0}));
  // Exactly one value shows the default replaced any content type already present rather than
  // adding to it.
  EXPECT_EQ(response().headers_named("content-type"), (std::vector<std::string>{"text/html"}));
  EXPECT_EQ(serve({prepare(200, "OK", {{"X-A", "1"}})}), (StepRc{0}));
  EXPECT_EQ(response().header("content-type"), std::nullopt);
}

TEST_F(ResponseCallbacks, SetCookieAddsUpOtherHeadersReplace) {
  // Set-Cookie is exempt from replacement, so both cookies stay; the second X-Dup replaces the
  // first; the pairs with a null name or value fail taken(i) and are skipped before tracing.
  EXPECT_EQ(serve({prepare(200, "OK",
                           {{"Set-Cookie", "a=1"}, {"X-Dup", "first"}, {"Set-Cookie", "b=2"},
                            {"X-Dup", "last"}, {"X-Null", nullptr}, {nullptr, "v"}})}),
            (StepRc{0}));
  const auto r = response();
  EXPECT_EQ(r.headers_named("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(r.headers_named("X-Dup"), (std::vector<std::string>{"last"}));
  EXPECT_EQ(r.header("X-Null"), std::nullopt);
  // The traced index is the position in the engine's arrays, so X-Dup logs as 1 and the skipped
  // X-Null at 4 logs nothing.
  EXPECT_TRUE(log.contains("header_names[1]=X-Dup\n"));
  EXPECT_FALSE(log.contains("header_names[4]=X-Null\n"));
}

TEST_F(ResponseCallbacks, OutOfOrderCallsAreRefused) {
  const std::vector<LogLine> twice{
      {KEL_LOG_ERROR, "KEL specification violation!!! ns_prepare_for_write() was already called\n"},
      {KEL_LOG_ERROR, "Exitting ns_prepare_for_write_cb with failure\n"}};
  const std::vector<LogLine> early{
      {KEL_LOG_ERROR,
       "KEL specification violation!!! prepare_for_write() was not called before write()\n"},
      {KEL_LOG_ERROR, "Exitting ns_write_cb with failure\n"}};
  const std::vector<LogLine> late_error{
      {KEL_LOG_ERROR, "KEL specification violation!!! ns_send_error_cb() was called after "
                      "prepare_for_write()\n"}};

  SCOPED_TRACE("prepare twice: the first call's headers stay");
  // The second prepare finds response_started set and returns 7 without touching the headers; the
  // write is still in order.
  EXPECT_EQ(serve({prepare(200, "OK", {{"X-A", "1"}}), prepare(500, "Bad", {{"X-A", "2"}}),
                   write("body")}),
            (StepRc{0, 7, 0}));
  EXPECT_EQ(errors(), twice);
  EXPECT_EQ(response().status, 200);
  EXPECT_EQ(response().headers_named("X-A"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(response().body, "body");

  log.clear();
  SCOPED_TRACE("write before prepare");
  EXPECT_EQ(serve({write("early")}), (StepRc{7}));
  EXPECT_EQ(errors(), early);
  EXPECT_EQ(ex_->written(), "");

  log.clear();
  SCOPED_TRACE("send_error after prepare sends nothing more");
  // send_error after prepare is refused (1), not reported as out of order, and writes none of its
  // message.
  EXPECT_EQ(serve({prepare(200, "OK"), send_error(500, "Oops", "broken")}), (StepRc{0, 1}));
  EXPECT_EQ(errors(), late_error);
  EXPECT_EQ(response().status, 200);
  EXPECT_EQ(response().body, "");

}

TEST_F(ResponseCallbacks, EmptyWriteStartsTheBody) {
  static const char kEmpty[] = "";
  // Even a zero-byte write sets body_started, so a later prepare is out of order.
  EXPECT_EQ(serve({prepare(200, "OK"), write(kEmpty), prepare(200, "OK")}), (StepRc{0, 0, 7}));
  EXPECT_EQ(served().steps[1].count, 0u);
}

TEST_F(ResponseCallbacks, SendError) {
  // The reason is logged at error level through "%s", so its "100%" is printed as text and not
  // read as a format.
  EXPECT_EQ(serve({send_error(503, "Busy 100%", "<h1>try later</h1>")}), (StepRc{0}));
  EXPECT_EQ(response().status, 503);
  EXPECT_EQ(response().reason, "Busy 100%");
  EXPECT_EQ(response().header("content-type"), "text/html");
  EXPECT_EQ(response().body, "<h1>try later</h1>");
  EXPECT_EQ(errors(), (std::vector<LogLine>{{KEL_LOG_ERROR, "Busy 100%"}}));
  // After it only writes are in order.
  EXPECT_EQ(serve({send_error(404, "Gone", "x"), prepare(200, "OK"), write("more")}),
            (StepRc{0, 7, 0}));
  EXPECT_EQ(response().body, "xmore");

  log.clear();
  SCOPED_TRACE("without a message: status and headers only, no reason logged");
  // Without a message there is no write and no logged reason; only status and headers go out.
  EXPECT_EQ(serve({send_error(404, "Gone", nullptr)}), (StepRc{0}));
  EXPECT_EQ(response().status, 404);
  EXPECT_TRUE(response().has_head);
  EXPECT_EQ(response().body, "");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ResponseCallbacks, InvalidArguments) {
  // Each call fails its argument checks and returns 3 before any order state is read or set; a
  // read of size 0 also counts as wrong input.
  EXPECT_EQ(serve({{.call = Call::kRead, .size = 4, .null_stub = true},
                   {.call = Call::kRead, .size = 4, .null_buffer = true},
                   {.call = Call::kRead, .size = 0},
                   {.call = Call::kPrepare, .status = 200, .text = "OK", .null_stub = true},
                   {.call = Call::kPrepare, .status = 200, .text = nullptr},
                   {.call = Call::kWrite, .text = "x", .null_stub = true},
                   {.call = Call::kWrite, .size = 3, .null_buffer = true},
                   {.call = Call::kSendError, .status = 500, .text = "E", .null_stub = true}}),
            (StepRc{3, 3, 3, 3, 3, 3, 3, 3}));
  // None of them changed the order state: prepare is still first.
  EXPECT_EQ(serve({{.call = Call::kPrepare, .status = 200, .text = nullptr}, prepare(200, "OK")}),
            (StepRc{3, 0}));
}

TEST_F(ResponseCallbacks, ReadsTheBodyAcrossRefills) {
  std::string body;
  // 100 bytes cycling through the alphabet, so bytes lost or out of place show up in the
  // comparison.
  for (int i = 0; i < 100; ++i) body += static_cast<char>('a' + i % 26);
  // A 16-byte input buffer: the head leaves part of the body buffered, the
  // rest comes through refills.
  EXPECT_EQ(serve({read(60), read(40)}, body, 16), (StepRc{0, 0}));
  const auto steps = served().steps;
  EXPECT_EQ(steps[0].data + steps[1].data, body);
  EXPECT_EQ(steps[1].count, 40u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(ResponseCallbacks, EarlyEndOfTheBody) {
  // Ten bytes for a read of 20: the callback stores what arrived, reports 10 and returns kRefused
  // with two warnings.
  EXPECT_EQ(serve({read(20)}, "0123456789"), (StepRc{1}));
  EXPECT_EQ(served().steps[0].count, 10u);
  EXPECT_EQ(served().steps[0].data, "0123456789");
  EXPECT_EQ(errors(), (std::vector<LogLine>{{KEL_LOG_WARNING, "ns_read_cb attempted to read 20 bytes\n"},
                                            {KEL_LOG_WARNING, "ns_read_cb actually read 10 bytes\n"}}));

  log.clear();
  nsapi_host::Faults faults;
  // The host's refills give three more bytes and then report the end of the input.
  faults.end_input_after(3);
  EXPECT_EQ(serve({read(20)}, std::string(50, 'z'), 4), (StepRc{1}));
  // What the buffer held after the head, then three bytes from refills.
  const unsigned got = served().steps[0].count;
  EXPECT_LT(got, 20u);
  EXPECT_TRUE(log.contains("ns_read_cb actually read " + std::to_string(got) + " bytes\n"));
}

TEST_F(ResponseCallbacks, WriteFailures) {
  {
    nsapi_host::Faults faults;
    faults.fail_net_write("Broken pipe");
    // The write error's message from the host is logged, nothing was written, and the write is
    // refused.
    EXPECT_EQ(serve({prepare(200, "OK"), write("hello")}), (StepRc{0, 1}));
    EXPECT_EQ(errors(), (std::vector<LogLine>{{KEL_LOG_ERROR, "net_write error Broken pipe\n"},
                                              {KEL_LOG_WARNING, "Wrote 0 bytes out of 5 bytes\n"}}));
  }
  log.clear();
  {
    nsapi_host::Faults faults;
    faults.short_net_write(2);
    // The host sends at most two bytes a call; the write loop keeps calling until all five are
    // out, so the write succeeds.
    EXPECT_EQ(serve({prepare(200, "OK"), write("hello")}), (StepRc{0, 0}));
    EXPECT_EQ(response().body, "hello");
  }
  log.clear();
  {
    SCOPED_TRACE("the connection breaks after three bytes of the body");
    nsapi_host::Faults faults;
    // Three bytes go out and then the host reports IO_ERROR: the count is 3 and the write is
    // refused.
    faults.fail_net_write_after(3);
    EXPECT_EQ(serve({prepare(200, "OK"), write("hello")}), (StepRc{0, 1}));
    EXPECT_EQ(served().steps[1].count, 3u);
    EXPECT_EQ(response().body, "hel");
    EXPECT_TRUE(log.contains("Wrote 3 bytes out of 5 bytes\n"));
  }
}

TEST_F(ResponseCallbacks, HostRefusingToStartTheResponse) {
  for (const int refusal : {REQ_ABORTED, kClientGone}) {
    SCOPED_TRACE(refusal);
    log.clear();
    nsapi_host::Faults faults;
    faults.refuse_start_response(refusal);
    // A refused start makes prepare return 1, yet response_started stays set, so the following
    // write is in order and returns 0.
    EXPECT_EQ(serve({prepare(200, "OK"), write("x")}), (StepRc{1, 0}));
    EXPECT_TRUE(log.contains("Return code " + std::to_string(refusal) +
                             " from NS client protocol_start_response\n"));
    EXPECT_TRUE(log.contains("Exitting ns_prepare_for_write_cb rc = 1\n"));
  }
}

TEST_F(ResponseCallbacks, ResponseWithoutBodyTakesTheBodyAndSendsNothing) {
  // REQ_NOACTION from protocol_start_response: the headers went out and the
  // response has no body (HEAD, 1xx, 204, 304).
  nsapi_host::Faults faults;
  // REQ_NOACTION sets head_only: each write reports its full size as written and sends nothing.
  faults.refuse_start_response(REQ_NOACTION);
  EXPECT_EQ(serve({prepare(200, "OK", {{"Content-Length", "5"}}), write("hello"), write("")}),
            (StepRc{0, 0, 0}));
  EXPECT_EQ(served().steps[1].count, 5u);
  EXPECT_EQ(ex_->written(), "");
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(log.contains("Exitting ns_prepare_for_write_cb rc = 0\n"));
  // Only an unexpected start code is traced with "protocol_start_response", so REQ_NOACTION logs
  // none of it.
  EXPECT_FALSE(log.contains("protocol_start_response"));

  log.clear();
  // send_error takes the same path: its message is counted as written but never sent, and its
  // reason is still logged.
  EXPECT_EQ(serve({send_error(304, "Not Modified", "page")}), (StepRc{0}));
  EXPECT_EQ(ex_->written(), "");
  EXPECT_EQ(errors(), (std::vector<LogLine>{{KEL_LOG_ERROR, "Not Modified"}}));
}

// The end of the input as real servers give it: IO_EOF (the value of a 0
// byte) with the buffer left as it was. Our host layer's refill, with its
// IO_ERROR at the end turned into that.
int (*g_refill)(netbuf *, int) = nullptr;
// Replaces the host's refill so that the end of the input comes back as IO_EOF, which equals a 0
// byte; next_input_byte tells the two apart by cursize.
int refill_ending_in_eof(netbuf *buf, int advance) {
  const int byte = g_refill(buf, advance);
  return byte == IO_ERROR ? IO_EOF : byte;
}

TEST_F(ResponseCallbacks, ZeroBytesAreBodyAndTheEndIsTheEnd) {
  nsapi_host::Override eof(__nsapi30_table->f_netbuf_next, refill_ending_in_eof);
  g_refill = eof.original();
  // Seven bytes, four of them zero, read through a 4-byte buffer so zeros arrive both from the
  // buffer and from refills.
  const std::string body("a\0b\0\0c\0", 7);
  // A 4-byte input buffer: zero bytes come from the buffer and from refills.
  EXPECT_EQ(serve({read(7)}, body, 4), (StepRc{0}));
  EXPECT_EQ(served().steps[0].data, body);
  EXPECT_TRUE(errors().empty());

  // Five bytes, then a read of 20 gets the last two and is refused, which proves the end was seen
  // as the end and not as more zero bytes.
  EXPECT_EQ(serve({read(5), read(20)}, body, 4), (StepRc{0, 1}));
  EXPECT_EQ(served().steps[0].data + served().steps[1].data, body);
  EXPECT_EQ(served().steps[1].count, 2u);
  EXPECT_EQ(errors(), (std::vector<LogLine>{{KEL_LOG_WARNING, "ns_read_cb attempted to read 20 bytes\n"},
                                            {KEL_LOG_WARNING, "ns_read_cb actually read 2 bytes\n"}}));
}

TEST_F(ResponseCallbacks, HeaderNamesGoInLowerCaseAndReplaceWithoutCase) {
  plan({{.uri = "/app",
         .service = {prepare(200, "OK",
                             {{"Content-Type", "text/plain"},
                              {"Content-Length", "5"},
                              {"X-Mixed-Case", "new"},
                              {"Set-Cookie", "a=1"},
                              {"Set-Cookie", "b=2"}})}}});
  auto ex = request("GET /app HTTP/1.1\r\nHost: h\r\n\r\n");
  // Host headers in mixed case: the capitalised names are removed by the case-blind walk, while
  // the host's lower-case cookie stays next to the engine's.
  __nsapi30_table->f_pblock_nvinsert("x-MIXED-case", "old", ex->rq()->srvhdrs);
  __nsapi30_table->f_pblock_nvinsert("Content-length", "99", ex->rq()->srvhdrs);
  __nsapi30_table->f_pblock_nvinsert("set-cookie", "host=1", ex->rq()->srvhdrs);
  ASSERT_EQ(service(*ex), REQ_PROCEED);
  nsapi_host::ParamList headers;
  for (const auto &[name, value] : nsapi_host::pblock_items(ex->rq()->srvhdrs))
    if (name != "status") headers.emplace_back(name, value);
  std::sort(headers.begin(), headers.end());
  // Cookies add up; every other header replaces the host's of its name.
  EXPECT_EQ(headers, (nsapi_host::ParamList{{"content-length", "5"},
                                            {"content-type", "text/plain"},
                                            {"set-cookie", "a=1"},
                                            {"set-cookie", "b=2"},
                                            {"set-cookie", "host=1"},
                                            {"x-mixed-case", "new"}}));
}

TEST_F(ResponseCallbacks, RequestMemoryComesFromThePool) {
  // Small blocks from the stack buffer, a block larger than it from the
  // heap; all of it goes when the request ends (the sanitizers check).
  EXPECT_EQ(serve({{.call = Call::kMalloc, .size = 100},
                   {.call = Call::kMalloc, .size = 20000},
                   {.call = Call::kMalloc, .size = 0},
                   {.call = Call::kMalloc, .size = 8, .null_stub = true}}),
            (StepRc{1, 1, 0, 0}));
  // 100 bytes fit the pool's stack buffer; 20000 exceed it and come from the heap.
  EXPECT_TRUE(served().steps[0].on_stack);
  EXPECT_FALSE(served().steps[1].on_stack);
  EXPECT_TRUE(log.contains("Exitted ns_malloc_cb\n"));
}

}  // namespace
