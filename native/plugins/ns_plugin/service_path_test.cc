/*
 * Tests that drive the plug-in's exits through a simulated web-server host and a scripted engine,
 * checking what the engine was asked, what it was handed and what was logged. Each test plans the
 * engine's answers for some URIs with plan, builds a request from raw text or from RequestFields,
 * runs an exit, then reads the engine's records, the last service stub (served) and the captured
 * log. Rows in a loop must reset whatever they read back (log, engine records), because the
 * fixture's state carries over between rows. Host functions are counted by swapping entries of the
 * host table with Override and calling the saved original from a captureless lambda.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "adapter_test_support.h"
#include "plugins_util.h"
#include "request_common.h"

namespace {

using namespace adapter_test;
using nsapi_host::ClientFields;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Adds nothing to ReadyAdapter; it only gives these tests their own suite name.
class ServicePath : public ReadyAdapter {};

// Both rows end before the content type is removed: the engine either says the URI is not its own
// or the query fails with code 5. Either way the exit returns REQ_NOACTION, makes no kel_service
// call, writes nothing and logs only the entry line and one reason line.
TEST_F(ServicePath, DeclinesWhatTheEngineDoesNotServe) {
  struct Row {
    const char *name;
    Route route;
    std::string trace;
  };
  const Row rows[] = {
      {"no", {.uri = "/app", .is_servlet = 0},
       "service_exit:  kel_is_servlet_uri(/app,www.a.com) is FALSE\n"},
      {"failed", {.uri = "/app", .servlet_rc = 5},
       "service_exit:  kel_is_servlet_uri() failed with return code 5\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row replaces the plan and clears the log, so the expected texts hold this row's two
    // lines only.
    plan({row.route});
    log.clear();
    auto ex = request("GET /app HTTP/1.1\r\nHost: www.a.com:81\r\n\r\n");
    EXPECT_EQ(service(*ex), REQ_NOACTION);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Enterring service_exit\n", row.trace}));
    EXPECT_TRUE(records().services.empty());
    EXPECT_EQ(ex->written(), "");
    // The host's default content type stays for the host's next directive.
    EXPECT_STREQ(__nsapi30_table->f_pblock_findval("content-type", ex->rq()->srvhdrs),
                 "text/plain");
  }
}

// The Host header gives the server name without its port, bracketed IPv6 addresses are kept whole,
// an unclosed "[::1" is passed on as it is, and no Host header means "localhost". The header's
// port never matters: every row, including :8443 and :8080, expects 8080.
TEST_F(ServicePath, HostNameWithoutPortOrTheDefaultServerName) {
  struct Row {
    const char *head;
    const char *host;
  };
  const Row rows[] = {
      {"Host: www.a.com:8443\r\n", "www.a.com"},
      {"Host: www.a.com\r\n", "www.a.com"},
      {"", "localhost"},
      {"Host: [::1]:8080\r\n", "[::1]"},
      {"Host: [2001:db8::7]\r\n", "[2001:db8::7]"},
      {"Host: [::1\r\n", "[::1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.head);
    // Clears the engine's records so the size check sees only this row's query.
    engine().reset();
    plan({{.uri = "/app", .is_protected = 1}});
    auto ex = request(std::string("GET /app HTTP/1.1\r\n") + row.head + "\r\n");
    // auth runs first so that a protect query exists for the at(0) check; it throws if there is
    // none.
    ASSERT_EQ(auth(*ex), REQ_PROCEED);
    ASSERT_EQ(service(*ex), REQ_PROCEED);
    const auto seen = records();
    ASSERT_EQ(seen.servlet_queries.size(), 1u);
    EXPECT_EQ(seen.servlet_queries[0].uri, "/app");
    EXPECT_EQ(seen.servlet_queries[0].host, row.host);
    EXPECT_EQ(seen.servlet_queries[0].port, 8080);
    EXPECT_EQ(seen.protect_queries.at(0).host, row.host);
    EXPECT_EQ(served().stub.server_name, row.host);
    EXPECT_EQ(served().stub.server_port, 8080);
    EXPECT_EQ(protected_visit().stub.server_name, row.host);
  }
}

// A 3000-character name is cut to 1023 characters for the servlet query, which leaves room for the
// terminator in a 1024-byte buffer.
TEST_F(ServicePath, HostHeaderOf1024CharactersOrMoreIsCutWithoutOverrun) {
  plan({{.uri = "/app"}});
  const std::string name(3000, 'h');
  auto ex = request("GET /app HTTP/1.1\r\nHost: " + name + ":80\r\n\r\n");
  ASSERT_EQ(service(*ex), REQ_PROCEED);
  EXPECT_EQ(records().servlet_queries.at(0).host, std::string(1023, 'h'));
  // The stub's copy lives in the request's pool and needs no cut.
  EXPECT_EQ(served().stub.server_name, name);
}

// cred_buf_len is 6, the length of "secret". content_length 42 comes from a header named
// "CONTENT-length", so the name is matched without regard to case. With no cipher the scheme is
// "http" and is_ssl is 0. header_count is 4 because Host is counted with the others.
TEST_F(ServicePath, StubCarriesTheRequest) {
  plan({{.uri = "/app/x"}});
  nsapi_host::RequestFields fields{
      .method = "POST",
      .uri = "/app/x",
      .query = "a=1&b=2",
      .protocol = "HTTP/1.1",
      .headers = {{"Host", "www.a.com:81"}, {"CONTENT-length", "42"},
                  {"Content-Type", "text/xml"}, {"X-Other", "y"}},
      .vars = {{"auth-user", "ann"}, {"auth-type", "basic"}, {"PRIVATE_CREDENTIAL", "secret"}}};
  nsapi_host::Exchange ex(fields, ClientFields{.ip = "10.0.0.7", .dns = "client.example"});
  ASSERT_EQ(service(ex), REQ_PROCEED);

  const auto stub = served().stub;
  EXPECT_EQ(stub.version, 1);
  EXPECT_TRUE(stub.has_context);
  EXPECT_EQ(stub.method, "POST");
  EXPECT_EQ(stub.protocol, "HTTP/1.1");
  EXPECT_EQ(stub.req_uri, "/app/x");
  EXPECT_EQ(stub.query_string, "a=1&b=2");
  EXPECT_EQ(stub.remote_addr, "10.0.0.7");
  EXPECT_EQ(stub.remote_host, "client.example");
  EXPECT_EQ(stub.remote_user, "ann");
  EXPECT_EQ(stub.auth_type, "basic");
  EXPECT_EQ(stub.cred_buf, "secret");
  EXPECT_EQ(stub.cred_buf_len, 6);
  EXPECT_EQ(stub.host_id, 0);
  EXPECT_EQ(stub.content_length, 42);
  EXPECT_EQ(stub.content_type, "text/xml");
  EXPECT_EQ(stub.scheme, "http");
  EXPECT_EQ(stub.is_ssl, 0);
  EXPECT_EQ(stub.cipher, std::nullopt);
  EXPECT_EQ(stub.ssl_cert, std::nullopt);
  EXPECT_TRUE(stub.all_callbacks_set);
  // Headers in the order the host's block is walked, names as the host has
  // them.
  Headers walked;
  // Reading the block back through pblock_items gives the host's own order and spelling, so the
  // comparison checks both.
  for (const auto &[name, value] : nsapi_host::pblock_items(ex.rq()->headers))
    walked.emplace_back(name, value);
  EXPECT_EQ(stub.headers, walked);
  EXPECT_EQ(stub.header_count, 4);
}

// Only the exact names content-length and content-type, in any case, fill the stub's length and
// type. Longer, shorter, prefixed or differently separated names leave length 0 and no type, yet
// both headers are still counted.
TEST_F(ServicePath, ContentLengthAndTypeOnlyFromTheirExactNamesInAnyCase) {
  struct Row {
    const char *name;
    Headers headers;  // inserted as they are, without the host's lower-casing
    int length;
    std::optional<std::string> type;
  };
  const Row rows[] = {
      {"upper case", {{"CONTENT-LENGTH", "42"}, {"CONTENT-TYPE", "a/b"}}, 42, "a/b"},
      {"longer names", {{"content-lengths", "7"}, {"content-type-x", "a/b"}}, 0, std::nullopt},
      {"shorter names", {{"content-lengt", "7"}, {"content-typ", "a/b"}}, 0, std::nullopt},
      {"prefixed names", {{"xcontent-length", "7"}, {"x-content-type", "a/b"}}, 0,
       std::nullopt},
      {"other separator", {{"content_length", "7"}, {"content\rtype", "a/b"}}, 0, std::nullopt},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    plan({{.uri = "/app"}});
    nsapi_host::Exchange ex({.uri = "/app"});
    // Inserted straight into the block so that upper-case names reach the exit unchanged.
    for (const auto &[name, value] : row.headers)
      __nsapi30_table->f_pblock_nvinsert(name.c_str(), value.c_str(), ex.rq()->headers);
    ASSERT_EQ(service(ex), REQ_PROCEED);
    EXPECT_EQ(served().stub.content_length, row.length);
    EXPECT_EQ(served().stub.content_type, row.type);
    EXPECT_EQ(served().stub.header_count, 2);
  }
}

// Lambdas turned into function pointers with unary + cannot capture, so the counters and the saved
// host functions live at namespace scope.
std::map<std::string, int> g_lookups;
char *(*g_findval)(const char *, const pblock *) = nullptr;
int g_globals = 0;
conf_global_vars_s *(*g_getglobals)() = nullptr;

// Each exit asks the host for "uri" and "host" once and for the globals once. "method" is asked
// once, and twice on the protected path, where both the query and the stub need it.
TEST_F(ServicePath, EachExitAsksTheHostForUriHostAndPortOnce) {
  nsapi_host::Override findval(__nsapi30_table->f_pblock_findval,
                               +[](const char *name, const pblock *pb) -> char * {
                                 ++g_lookups[name];
                                 return g_findval(name, pb);
                               });
  // The saved original must be set before any exit runs, or the counting lambda would call through
  // a null pointer.
  g_findval = findval.original();
  nsapi_host::Override globals(__nsapi30_table->f_conf_getglobals,
                               +[]() -> conf_global_vars_s * {
                                 ++g_globals;
                                 return g_getglobals();
                               });
  g_getglobals = globals.original();
  struct Row {
    const char *name;
    int (*exit)(pblock *, Session *, Request *);
    int is_protected;
    int methods;  // the protect query and the protect stub each need it
  };
  const Row rows[] = {{"service", service_exit, 0, 1},
                      {"unprotected", auth_exit, 0, 1},
                      {"protected", auth_exit, 1, 2}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    plan({{.uri = "/app", .is_protected = row.is_protected}});
    auto ex = request("GET /app HTTP/1.1\r\nHost: www.a.com:81\r\n\r\n");
    // Counters are cleared after request() so that lookups made while building the request are not
    // counted.
    g_lookups.clear();
    g_globals = 0;
    // A null parameter block is passed: the exits do not need one.
    ASSERT_EQ(row.exit(nullptr, ex->sn(), ex->rq()), REQ_PROCEED);
    EXPECT_EQ(g_lookups["uri"], 1);
    EXPECT_EQ(g_lookups["host"], 1);
    EXPECT_EQ(g_lookups["method"], row.methods);
    EXPECT_EQ(g_globals, 1);
  }
}

// Stubs built outside service_exit and auth_exit still get the URI, the server name without its
// port and port 8080, looked up from the request itself. Each init call returns 1 on success and
// follows null_init on the same stub.
TEST_F(ServicePath, StubsMadeOutsideTheExitsLookTheRequestUp) {
  auto ex = request("GET /app/y HTTP/1.1\r\nHost: www.b.com:82\r\n\r\n");
  ns_adapter::RequestPool pool;
  ns_request_context context{0, 0, 0, ex->sn(), ex->rq(), nullptr, pool.get()};
  kel_service_stub service_stub;
  null_init_kel_service_stub(&service_stub);
  ASSERT_EQ(ns_init_kel_service_stub(&service_stub, nullptr, ex->sn(), ex->rq(), &context,
                                     pool.get()),
            1);
  kel_protect_stub protect_stub;
  null_init_kel_protect_stub(&protect_stub);
  ASSERT_EQ(ns_init_kel_protect_stub(&protect_stub, nullptr, ex->sn(), ex->rq(), &context,
                                     pool.get()),
            1);
  for (const kel_request_stub *stub : {&service_stub.common, &protect_stub.common}) {
    EXPECT_STREQ(stub->req_uri, "/app/y");
    EXPECT_STREQ(stub->server_name, "www.b.com");
    EXPECT_EQ(stub->server_port, 8080);
  }
}

// An HTTP/1.0 request without headers leaves the header arrays null, the count 0 and every
// optional field absent; the trace prints the count as 0 and absent texts as NULL.
TEST_F(ServicePath, RequestWithoutHeadersOrOptionalParts) {
  plan({{.uri = "/app"}});
  auto ex = request("GET /app HTTP/1.0\r\n\r\n");
  ASSERT_EQ(service(*ex), REQ_PROCEED);
  const auto stub = served().stub;
  EXPECT_EQ(stub.header_count, 0);
  EXPECT_TRUE(stub.null_header_arrays);
  EXPECT_EQ(stub.content_length, 0);
  EXPECT_EQ(stub.content_type, std::nullopt);
  EXPECT_EQ(stub.query_string, std::nullopt);
  EXPECT_EQ(stub.remote_host, std::nullopt);
  EXPECT_EQ(stub.remote_user, std::nullopt);
  EXPECT_EQ(stub.cred_buf, std::nullopt);
  EXPECT_EQ(stub.cred_buf_len, 0);
  EXPECT_TRUE(log.contains("kel_request_stub headers: 0\n"));
  EXPECT_TRUE(log.contains("kel_request_stub.remote_host: NULL\n"));
}

// cipher_complete is used when given ("RC4-MD5 128"). Otherwise the cipher and key size are joined
// with "_" ("RC4_128"), or the cipher stands alone ("DES"). The certificate is decoded with
// whitespace ignored. An invalid or empty certificate yields none, and without a cipher no
// certificate is passed even when auth-cert is set. is_ssl and scheme follow the cipher.
TEST_F(ServicePath, CipherAndClientCertificate) {
  struct Row {
    const char *name;
    ClientFields client;
    std::optional<std::string> cert;
    std::optional<std::string> cipher;
    std::optional<std::string> decoded;
  };
  // "aGVsbG8gd29ybGQ=" is "hello world"; the host may hand it with line
  // breaks.
  const Row rows[] = {
      {"complete", {.cipher = "RC4", .cipher_complete = "RC4-MD5 128", .secret_keysize = "128"},
       "aGVs\nbG8g\r\nd29y bGQ=", "RC4-MD5 128", "hello world"},
      {"cipher and key size", {.cipher = "RC4", .secret_keysize = "128"}, "YWJj", "RC4_128",
       "abc"},
      {"cipher only", {.cipher = "DES"}, std::nullopt, "DES", std::nullopt},
      {"invalid certificate", {.cipher = "DES"}, "@@@@", "DES", std::nullopt},
      {"empty certificate", {.cipher = "DES"}, "", "DES", std::nullopt},
      {"no cipher: no certificate", {}, "YWJj", std::nullopt, std::nullopt},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    engine().reset();
    plan({{.uri = "/app"}});
    log.clear();
    nsapi_host::RequestFields fields{.uri = "/app"};
    // auth-cert is added only for rows that have one, so the empty-string row differs from the
    // rows without a certificate.
    if (row.cert) fields.vars.emplace_back("auth-cert", *row.cert);
    nsapi_host::Exchange ex(fields, row.client);
    ASSERT_EQ(service(ex), REQ_PROCEED);
    const auto stub = served().stub;
    EXPECT_EQ(stub.cipher, row.cipher);
    EXPECT_EQ(stub.is_ssl, row.cipher ? 1 : 0);
    EXPECT_EQ(stub.scheme, row.cipher ? "https" : "http");
    EXPECT_EQ(stub.ssl_cert, row.decoded);
    EXPECT_EQ(stub.ssl_cert_len, row.decoded ? static_cast<int>(row.decoded->size()) : 0);
    EXPECT_TRUE(log.contains("service cipher data: " + row.cipher.value_or("none") + "\n"));
  }
}

// When the host's calloc fails, no cipher text can be built, so the request is served as plain
// http instead of being refused.
TEST_F(ServicePath, CipherBufferThatTheHostCannotGiveMeansNoSsl) {
  plan({{.uri = "/app"}});
  nsapi_host::Faults faults;
  faults.fail_calloc();
  nsapi_host::Exchange ex({.uri = "/app"}, ClientFields{.cipher = "DES", .secret_keysize = "56"});
  ASSERT_EQ(service(ex), REQ_PROCEED);
  EXPECT_EQ(served().stub.cipher, std::nullopt);
  EXPECT_EQ(served().stub.scheme, "http");
}

// A nonzero result from kel_service is only logged at trace level; the exit still returns
// REQ_PROCEED.
TEST_F(ServicePath, EngineFailureIsOnlyLogged) {
  plan({{.uri = "/app", .service_rc = 9}});
  auto ex = request("GET /app HTTP/1.0\r\n\r\n");
  EXPECT_EQ(service(*ex), REQ_PROCEED);
  EXPECT_EQ(log.at(KEL_LOG_TRACE).back(),
            (nstest::LogLine{KEL_LOG_TRACE, "kel_service() Failed: return code: 9\n"}));
}

// The trace order is: entry, the servlet answer, the stub banner, then the request's blocks under
// the label printpblocks-local. Only the first 24 characters of the banner are compared, and the
// rest of that line is not checked.
TEST_F(ServicePath, TraceShowsTheRequestAndItsBlocks) {
  plan({{.uri = "/app"}});
  auto ex = request("GET /app HTTP/1.0\r\nHost: h\r\n\r\n");
  ASSERT_EQ(service(*ex), REQ_PROCEED);
  const auto texts = log.texts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Enterring service_exit\n");
  EXPECT_EQ(texts[1], "kel_is_servlet_uri(): TRUE\n");
  EXPECT_EQ(texts[2].substr(0, 24), "--> ns_init_kel_service ");
  EXPECT_EQ(texts[3], "--- start --- printpblocks-local\n");
  EXPECT_TRUE(log.contains("kel_request_stub.server_name: h\n"));
  EXPECT_TRUE(log.contains("<-- ns_init_kel_service\n"));
}

int g_block_texts = 0;
char *(*g_pblock2str)(const pblock *, char *) = nullptr;

// Turning blocks into text is counted. Under a warning-and-error mask it never happens. Under
// KEL_LOG_ALL it happens five times, and every text is freed before the exit returns.
TEST_F(ServicePath, BlocksAreTurnedIntoTextOnlyWhenTraceIsLogged) {
  nsapi_host::Override counting(__nsapi30_table->f_pblock_pblock2str,
                                +[](const pblock *pb, char *str) -> char * {
                                  ++g_block_texts;
                                  return g_pblock2str(pb, str);
                                });
  g_pblock2str = counting.original();
  plan({{.uri = "/app"}});
  for (const int mask : {KEL_LOG_ERROR | KEL_LOG_WARNING, int{KEL_LOG_ALL}}) {
    SCOPED_TRACE(mask);
    nstest::CaptureLogger logger(mask);
    // The new logger with this row's mask is installed for the engine, so the exit's trace test
    // follows the mask.
    ns_adapter::install_for_testing(engine().engine(), logger.get());
    g_block_texts = 0;
    auto ex = request("GET /app HTTP/1.0\r\nHost: h\r\n\r\n");
    ASSERT_EQ(service(*ex), REQ_PROCEED);
    // reqpb, vars, headers, srvhdrs and the client block.
    EXPECT_EQ(g_block_texts, mask == KEL_LOG_ALL ? 5 : 0);
    // The texts were the request's memory and went back at once.
    EXPECT_EQ(ex->request().live_allocations(), 0u);
  }
}

// After a reset the adapter counts as not started. Even a catch-all route is refused with
// REQ_ABORTED before the engine is asked or anything is logged.
TEST_F(ServicePath, RefusesEveryRequestUnlessStartUpSucceeded) {
  ns_adapter::reset_for_testing();
  plan({{.uri = "*"}});
  auto ex = request("GET /app HTTP/1.0\r\n\r\n");
  EXPECT_EQ(service(*ex), REQ_ABORTED);
  EXPECT_EQ(engine().requests_seen(), 0);
  EXPECT_TRUE(log.lines().empty());
}

class PrintPblocks : public ReadyAdapter {};

// The label is the directive value when one is given, otherwise "printpblocks", and
// "printpblocks-local" without a block. The _pb line appears only when a block is passed. All
// lines are at trace level, and the function returns REQ_NOACTION.
TEST_F(PrintPblocks, LogsEveryBlockUnderItsLabel) {
  auto ex = request("GET /x?q=1 HTTP/1.0\r\nHost: h\r\n\r\n", ClientFields{.ip = "10.1.1.1"});
  // The text is copied into a std::string and then freed through the host, so the helper leaves
  // nothing allocated.
  auto text = [](const pblock *pb) {
    char *s = __nsapi30_table->f_pblock_pblock2str(pb, nullptr);
    std::string out = s;
    __nsapi30_table->f_system_free(s);
    return out;
  };
  struct Row {
    const char *name;
    nsapi_host::PblockPtr pb;
    std::string label;
  };
  Row rows[] = {{"named", params({{"fn", "printpblocks"}, {"directive", "Service"}}), "Service"},
                {"unnamed", params({{"fn", "printpblocks"}}), "printpblocks"},
                {"local", nullptr, "printpblocks-local"}};
  for (Row &row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    EXPECT_EQ(printpblocks(row.pb.get(), ex->sn(), ex->rq()), REQ_NOACTION);
    std::vector<std::string> expected{"--- start --- " + row.label + "\n"};
    if (row.pb) expected.push_back("_pb: " + text(row.pb.get()) + "\n");
    expected.push_back("_rq->srvhdrs: " + text(ex->rq()->srvhdrs) + "\n");
    expected.push_back("_rq->reqpb: " + text(ex->rq()->reqpb) + "\n");
    expected.push_back("_rq->vars: " + text(ex->rq()->vars) + "\n");
    expected.push_back("_rq->headers: " + text(ex->rq()->headers) + "\n");
    expected.push_back("_sn->client: " + text(ex->sn()->client) + "\n");
    expected.push_back("---- end ---- " + row.label + "\n");
    EXPECT_EQ(log.texts(), expected);
    for (const auto &line : log.lines()) EXPECT_EQ(line.level, KEL_LOG_TRACE);
  }
  // Checked after every row: printing the blocks leaves none of the request's memory allocated.
  EXPECT_EQ(ex->request().live_allocations(), 0u);
}

}  // namespace
