// The harness as its users see it: requests from raw text or fields, the
// global settings, restart hooks, threads, name lookups, and many requests at
// once.
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nsapi_harness.h"

namespace nsapi_host {
namespace {

const nsapi_dispatch_t &host = *__nsapi30_table;

// The default max of 1000 is above any body these tests send, so reading stops at the end of the
// input.
std::string read_body(Session *sn, std::size_t max = 1000) { return read_input(sn, max); }

// Compares pblock contents without depending on their order; duplicate entries still count
// separately.
ParamList sorted(ParamList items) {
  std::sort(items.begin(), items.end());
  return items;
}

// RTLD_DEFAULT searches the whole process, so this shows the table is exported under the name a
// plug-in would look up.
TEST(HostTable, IsFoundByNameAsThePlugInFindsIt) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, NSAPI30_TABLE_SYMBOL), &__nsapi30_table);
  EXPECT_EQ(__nsapi30_table, &own_table());
}

// Expands one check per slot from the slot list, so a slot left null fails with its name in the
// message.
TEST(HostTable, FillsEverySlot) {
#define NSAPI_EXPECT_FILLED(name, type) EXPECT_NE(host.f_##name, nullptr) << #name;
  NSAPI30_SLOTS(NSAPI_EXPECT_FILLED)
#undef NSAPI_EXPECT_FILLED
}

// Calls four slots the host does not offer. Pointer and int results come back as null and -1, the
// void slots just return, and each call logs exactly one line. The slot numbers 1, 97, 23 and 307
// are the indices make_table derives from the offsets.
TEST(HostTable, SlotsTheHostDoesNotOfferLogAndFail) {
  LogCapture log;
  EXPECT_EQ(host.f_system_malloc(), nullptr);
  EXPECT_EQ(host.f_net_read(), -1);
  host.f_netbuf_close();
  host.f_prepare_nsapi_thread();
  const auto line = [](const char *name, int slot) {
    return LogRecord{LOG_FAILURE, "nsapi-host",
                     std::string("NSAPI function ") + name + " (slot " + std::to_string(slot) +
                         ") is not offered by this host"};
  };
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{line("system_malloc", 1), line("net_read", 97),
                                                   line("netbuf_close", 23),
                                                   line("prepare_nsapi_thread", 307)}));
}

// The sizes 4 and 16 force the head to span many buffer refills, while 8192 holds the whole
// request; in each case the body must be left buffered. Header names are lower-cased, the folded
// "X-Folded" value is joined as "one two", the query is split from the uri, and clf-request keeps
// the request line as sent.
TEST(RawRequest, FillsTheRecordsAndLeavesTheBodyBuffered) {
  const std::string raw =
      "POST /app/run?a=1&b=2 HTTP/1.1\r\n"
      "Host: www.example.com:8080\r\n"
      "Content-Type: text/plain\r\n"
      "X-Folded: one\r\n"
      "  two\r\n"
      "Content-Length: 11\r\n"
      "\r\n"
      "hello world";
  for (int buffer_size : {4, 16, 8192}) {
    std::string error;
    auto ex = Exchange::parse(raw, ClientFields{}, buffer_size, &error);
    ASSERT_NE(ex, nullptr) << error;
    EXPECT_EQ(sorted(pblock_items(ex->rq()->reqpb)),
              sorted({{"method", "POST"},
                      {"uri", "/app/run"},
                      {"query", "a=1&b=2"},
                      {"protocol", "HTTP/1.1"},
                      {"clf-request", "POST /app/run?a=1&b=2 HTTP/1.1"}}))
        << buffer_size;
    EXPECT_EQ(sorted(pblock_items(ex->rq()->headers)),
              sorted({{"host", "www.example.com:8080"},
                      {"content-type", "text/plain"},
                      {"x-folded", "one two"},
                      {"content-length", "11"}}))
        << buffer_size;
    EXPECT_EQ(read_body(ex->sn()), "hello world") << buffer_size;
  }
}

// Leading blank lines are skipped and bare LF line ends are accepted. A target with no "?" gives
// no query entry, and nothing after the head gives an empty body.
TEST(RawRequest, ToleratesBareLineFeedsAndLeadingBlankLines) {
  auto ex = Exchange::parse("\r\n\nGET / HTTP/1.0\nAccept: */*\n\n");
  ASSERT_NE(ex, nullptr);
  EXPECT_STREQ(host.f_pblock_findval("clf-request", ex->rq()->reqpb), "GET / HTTP/1.0");
  EXPECT_STREQ(host.f_pblock_findval("accept", ex->rq()->headers), "*/*");
  EXPECT_EQ(host.f_pblock_findval("query", ex->rq()->reqpb), nullptr);
  EXPECT_EQ(read_body(ex->sn()), "");
}

// Two headers with the same name stay two separate entries, in the order they arrived.
TEST(RawRequest, RepeatedHeadersStayRepeated) {
  auto ex = Exchange::parse("GET / HTTP/1.1\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n");
  ASSERT_NE(ex, nullptr);
  ParamList cookies;
  for (const auto &item : pblock_items(ex->rq()->headers)) {
    if (item.first == "cookie") cookies.push_back(item);
  }
  EXPECT_EQ(cookies, (ParamList{{"cookie", "a=1"}, {"cookie", "b=2"}}));
}

// Each malformed head must give null and exactly this reason. "no request" is the harness's own
// fallback for empty input. Among the request-line cases are a missing protocol, an empty target,
// an extra word, a protocol that is not HTTP and a bad character in the method.
TEST(RawRequest, MalformedHeadsAreRefusedWithAReason) {
  const std::pair<const char *, const char *> cases[] = {
      {"", "no request"},
      {"GET / HTTP/1.1\r\nHost: a\r\n", "incomplete request head"},
      {"GET /\r\n\r\n", "request line is not \"METHOD target PROTOCOL\""},
      {"GET  HTTP/1.1\r\n\r\n", "request line is not \"METHOD target PROTOCOL\""},
      {"GET / x HTTP/1.1\r\n\r\n", "request line is not \"METHOD target PROTOCOL\""},
      {"GET / FTP/1.0\r\n\r\n", "request line is not \"METHOD target PROTOCOL\""},
      {"G(T / HTTP/1.0\r\n\r\n", "request line is not \"METHOD target PROTOCOL\""},
      {"GET / HTTP/1.0\r\nno colon\r\n\r\n", "malformed header line"},
      {"GET / HTTP/1.0\r\n: empty name\r\n\r\n", "malformed header line"},
      {"GET / HTTP/1.0\r\nbad name: x\r\n\r\n", "malformed header line"},
      {"GET / HTTP/1.0\r\n folded first\r\n\r\n", "continuation line without a header"},
  };
  for (const auto &[raw, reason] : cases) {
    std::string error;
    EXPECT_EQ(Exchange::parse(raw, ClientFields{}, 8192, &error), nullptr) << raw;
    EXPECT_EQ(error, reason) << raw;
  }
}

// The whole head is longer than the 10-byte limit, so reading stops with no head and a reason,
// before any parse.
TEST(RawRequest, ReadHeadStopsAtItsLimit) {
  auto connection = std::make_shared<MemoryConnection>();
  HostSession session(connection, ClientFields{});
  connection->feed("GET /0123456789 HTTP/1.0\r\n\r\n");
  std::string error;
  EXPECT_EQ(session.read_head(10, &error), std::nullopt);
  EXPECT_EQ(error, "request head too long");
}

// After the 2-byte body is read, the next request is still in the session's buffer. take_buffered
// hands it back and empties the buffer, so a second take and a later read both return nothing.
TEST(SessionInput, HandsBackWhatFollowsTheRequest) {
  auto ex = Exchange::parse("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /b HTTP/1.1\r\n\r\n");
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(read_input(ex->sn(), 2), "ok");
  EXPECT_EQ(ex->session().take_buffered(), "GET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ex->session().take_buffered(), "");
  EXPECT_EQ(read_input(ex->sn(), 100), "");
}

// With a 4-byte buffer, reading "wo" loads "worl" and leaves "rl" buffered and "d" on the
// connection. unread puts "hello " ahead of "rl", so the next read gives "hello rld". Bytes put
// back later are what take_buffered returns.
TEST(SessionInput, PutBackBytesComeFirst) {
  auto connection = std::make_shared<MemoryConnection>();
  HostSession session(connection, ClientFields{}, 4);
  connection->feed("world");
  EXPECT_EQ(read_input(session.get(), 2), "wo");  // "rl" stays buffered
  session.unread("hello ");
  EXPECT_EQ(read_input(session.get(), 100), "hello rld");
  session.unread("again");
  EXPECT_EQ(session.take_buffered(), "again");
}

// Underscored client fields become hyphenated names (cipher_complete becomes cipher-complete),
// while extra entries keep their names (user_dn). Header names are lower-cased, srvhdrs starts
// with content-type text/plain, and clf-request is rebuilt from the fields as "PUT /x?q HTTP/1.1".
// csd is the input buffer's descriptor and is marked open.
TEST(FieldRequest, FillsClientRequestAndResponseBlocks) {
  ClientFields client;
  client.ip = "192.0.2.9";
  client.cipher = "RC4";
  client.cipher_complete = "RC4-128";
  client.secret_keysize = "128";
  client.extra = {{"user_dn", "cn=x"}};
  RequestFields fields{.method = "PUT",
                       .uri = "/x",
                       .query = "q",
                       .protocol = "HTTP/1.1",
                       .headers = {{"Content-Length", "3"}, {"HOST", "h"}},
                       .vars = {{"auth-cert", "TUlJ"}}};
  Exchange ex(fields, client, "abc");
  EXPECT_EQ(sorted(pblock_items(ex.sn()->client)), sorted({{"ip", "192.0.2.9"},
                                                            {"cipher", "RC4"},
                                                            {"cipher-complete", "RC4-128"},
                                                            {"secret-keysize", "128"},
                                                            {"user_dn", "cn=x"}}));
  EXPECT_EQ(sorted(pblock_items(ex.rq()->headers)), sorted({{"content-length", "3"}, {"host", "h"}}));
  EXPECT_EQ(pblock_items(ex.rq()->vars), (ParamList{{"auth-cert", "TUlJ"}}));
  EXPECT_EQ(pblock_items(ex.rq()->srvhdrs), (ParamList{{"content-type", "text/plain"}}));
  EXPECT_STREQ(host.f_pblock_findval("clf-request", ex.rq()->reqpb), "PUT /x?q HTTP/1.1");
  EXPECT_EQ(ex.sn()->csd, ex.sn()->inbuf->sd);
  EXPECT_EQ(ex.sn()->csd_open, 1);
  EXPECT_EQ(read_body(ex.sn()), "abc");

  // With default fields, the client block holds only ip 127.0.0.1.
  Exchange plain(RequestFields{});
  EXPECT_EQ(pblock_items(plain.sn()->client), (ParamList{{"ip", "127.0.0.1"}}));
}

// ConfigScope applies the settings until its scope ends, and the defaults, port 80 and localhost,
// come back afterwards. A hostname pointer taken inside the scope must still read the old text
// after it ends. Vstd_os is set only while an Exchange exists, and only on the thread that made
// it.
TEST(GlobalConfig, IsWhatWasSetAndOldTextsStayValid) {
  const char *old_name;
  {
    ConfigScope config(HostConfig{.port = 8080, .server_hostname = "www.example.com",
                                  .version = "test-server/2.0"});
    conf_global_vars_s *vars = host.f_conf_getglobals();
    EXPECT_EQ(vars->Vport, 8080);
    EXPECT_STREQ(vars->Vserver_hostname, "www.example.com");
    EXPECT_EQ(vars->Vstd_os, nullptr);
    EXPECT_STREQ(host.f_system_version(), "test-server/2.0");
    old_name = vars->Vserver_hostname;
  }
  EXPECT_EQ(host.f_conf_getglobals()->Vport, 80);
  EXPECT_STREQ(host.f_conf_getglobals()->Vserver_hostname, "localhost");
  EXPECT_STREQ(old_name, "www.example.com");  // a plug-in may have kept it
  const auto set = ObjectSet::with_default_object({});
  ConfigScope with_objects(HostConfig{.objset = set});
  // As in a real server, the object set is there only for a request.
  EXPECT_EQ(host.f_conf_getglobals()->Vstd_os, nullptr);
  {
    Exchange ex(RequestFields{});
    EXPECT_EQ(host.f_conf_getglobals()->Vstd_os, set->get());
    std::thread([&] { EXPECT_EQ(host.f_conf_getglobals()->Vstd_os, nullptr); }).join();
  }
  EXPECT_EQ(host.f_conf_getglobals()->Vstd_os, nullptr);
}

// Kept global because the hooks are captureless lambdas converted to plain function pointers,
// which cannot capture a local.
std::vector<std::string> g_hook_calls;

// Hooks run last registered first, and each runs once. A null function is not counted. A hook
// registered while hooks are running runs on the next run rather than the current one, so the runs
// return 2, then 1, then 0.
TEST(RestartHooks, RunOnceLastRegisteredFirst) {
  g_hook_calls.clear();
  static int data = 7;
  host.f_magnus_atrestart([](void *d) { g_hook_calls.push_back("first " + std::to_string(*static_cast<int *>(d))); }, &data);
  host.f_magnus_atrestart([](void *) {
    g_hook_calls.push_back("second");
    host.f_magnus_atrestart([](void *) { g_hook_calls.push_back("late"); }, nullptr);
  }, nullptr);
  host.f_magnus_atrestart(nullptr, nullptr);  // nothing to run
  EXPECT_EQ(pending_restart_hooks(), 2U);
  EXPECT_EQ(run_restart_hooks(), 2U);
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"second", "first 7"}));
  EXPECT_EQ(run_restart_hooks(), 1U);
  EXPECT_EQ(run_restart_hooks(), 0U);
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"second", "first 7", "late"}));
}

// The thread sanitizer gives every thread a larger stack of its own.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStacksAsAsked = false;
#else
// Under the thread sanitizer stack sizes differ from what was asked, so the size checks below are
// skipped while the other-thread check still runs.
constexpr bool kStacksAsAsked = true;
#endif

// Promises let the test thread wait for values set on the started thread.
struct ThreadRun {
  std::promise<std::thread::id> id;
  std::promise<std::size_t> stack_size;
};

// A stack of 0 takes the 64 KiB default, 1 is raised to PTHREAD_STACK_MIN, and 256 KiB is used as
// asked. A null function gives a null handle.
TEST(Threads, StartRunsTheFunctionOnAnotherThreadWithA64KiBDefaultStack) {
  const std::pair<int, std::size_t> cases[] = {
      {0, 64 * 1024}, {1, PTHREAD_STACK_MIN}, {256 * 1024, 256 * 1024}};
  for (const auto &[stack, expected] : cases) {
    ThreadRun run;
    void *handle = host.f_systhread_start(SYSTHREAD_DEFAULT_PRIORITY, stack, [](void *arg) {
      auto *r = static_cast<ThreadRun *>(arg);
      pthread_attr_t attr;
      std::size_t size = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
      }
      r->stack_size.set_value(size);
      r->id.set_value(std::this_thread::get_id());
    }, &run);
    ASSERT_NE(handle, nullptr) << stack;
    // The C library may hand a thread a cached stack up to four times the
    // size asked for; a default of its own would be 8 MiB.
    const std::size_t size = run.stack_size.get_future().get();
    if (kStacksAsAsked) {
      EXPECT_GE(size, expected) << stack;
      EXPECT_LE(size, 4 * expected) << stack;
    }
    EXPECT_NE(run.id.get_future().get(), std::this_thread::get_id()) << stack;
  }
  EXPECT_EQ(host.f_systhread_start(16, 0, nullptr, nullptr), nullptr);
}

// With no lookups configured, a name known from the client fields is returned, an unknown name
// gives null without asking the resolver, and a null session gives null.
TEST(DnsLookup, GivesTheKnownNameOrNullWithoutLookups) {
  ClientFields known;
  known.dns = "client.example.com";
  Exchange a(RequestFields{}, known);
  EXPECT_STREQ(host.f_session_dns_lookup(a.sn(), 1), "client.example.com");
  Exchange b(RequestFields{});
  EXPECT_EQ(host.f_session_dns_lookup(b.sn(), 0), nullptr);
  EXPECT_EQ(host.f_session_dns_lookup(nullptr, 0), nullptr);
}

TEST(DnsLookup, AsksTheResolverWhenTheHostDoesLookups) {
  ConfigScope config(HostConfig{.dns_lookups = true});
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char expected[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr *>(&loopback), sizeof loopback, expected, sizeof expected,
                  nullptr, 0, NI_NAMEREQD) != 0) {
    GTEST_SKIP() << "this machine has no name for 127.0.0.1";
  }
  Exchange ex(RequestFields{});
  EXPECT_STREQ(host.f_session_dns_lookup(ex.sn(), 0), expected);
  EXPECT_STREQ(host.f_pblock_findval("dns", ex.sn()->client), expected);  // kept

  ClientFields bad;
  bad.ip = "not-an-address";
  Exchange nonsense(RequestFields{}, bad);
  EXPECT_EQ(host.f_session_dns_lookup(nonsense.sn(), 0), nullptr);
}

// Many requests on many threads, each a whole exchange through the table.
TEST(Concurrency, ManyRequestsAtOnce) {
  LogCapture log;
  constexpr int kThreads = 8;
  constexpr int kRequests = 40;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        auto ex = Exchange::parse("POST /r/" + id + " HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
        if (ex == nullptr) continue;
        const std::string body = read_body(ex->sn(), 4);
        // system_calloc zero-fills, so the copied body is terminated even though copy writes only
        // body.size() bytes.
        char *copy = static_cast<char *>(host.f_system_calloc(static_cast<int>(body.size()) + 1));
        body.copy(copy, body.size());
        host.f_pblock_nvinsert("x-id", id.c_str(), ex->rq()->srvhdrs);
        host.f_http_status(ex->sn(), ex->rq(), 201, nullptr);
        host.f_http_start_response(ex->sn(), ex->rq());
        host.f_net_write(ex->sn()->csd, copy, static_cast<int>(body.size()));
        host.f_log_error(LOG_INFORM, "t", ex->sn(), ex->rq(), "%s", id.c_str());
        const Response r = ex->response();
        if (r.status == 201 && r.header("x-id") == id && r.body == "body") ++good;
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kRequests);
  EXPECT_EQ(log.entries().size(), static_cast<std::size_t>(kThreads * kRequests));
}

}  // namespace
}  // namespace nsapi_host
