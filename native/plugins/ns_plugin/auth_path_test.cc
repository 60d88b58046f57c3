/*
 * Drives auth_exit through the host layer against the scripted engine, one behaviour per test.
 * Each test plans routes, builds an exchange from raw HTTP text or from fields, and calls auth. It
 * then reads back what the engine recorded: the protect queries it was asked, the single protect
 * visit with its stub and the rc each scripted step got. It also checks the host's response, the
 * request variables and the captured log. ReadyAdapter resets the adapter and the engine around
 * every test, so plans and records never carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "adapter_test_support.h"

namespace {

using namespace adapter_test;
using nstest::LogLine;
using StepRc = std::vector<int>;

class AuthPath : public ReadyAdapter {
 protected:
  // Authorizes "/secure" with the given protect steps.
  int authorize(std::vector<Step> steps, int protect_rc = 0) {
    // A route with is_protected 1 makes the engine answer yes, so auth_exit goes on to
    // kel_protect; protect_rc is what kel_protect itself returns.
    plan({{.uri = "/secure", .is_protected = 1, .protect_rc = protect_rc,
           .protect = std::move(steps)}});
    // The Host header names port 81, but the tests below expect the configured port, 8080, in both
    // query and stub.
    ex_ = request("GET /secure HTTP/1.1\r\nHost: www.a.com:81\r\n\r\n");
    return auth(*ex_);
  }
  // One rc per scripted step, in plan order; it throws unless exactly one protect visit happened.
  StepRc step_results() const {
    StepRc rcs;
    for (const auto &step : protected_visit().steps) rcs.push_back(step.rc);
    return rcs;
  }
  // Null when the variable is absent, so a test can check that nothing was set.
  const char *var(const char *name) const {
    return __nsapi30_table->f_pblock_findval(name, ex_->rq()->vars);
  }

  std::unique_ptr<nsapi_host::Exchange> ex_;
};

// An unprotected answer returns REQ_PROCEED before any stub is built, so the engine records a
// query but no protect visit.
TEST_F(AuthPath, UnprotectedRequestPassesWithoutAStub) {
  plan({{.uri = "/open", .is_protected = 0}});
  auto ex = request("PUT /open HTTP/1.1\r\nHost: www.a.com:81\r\n\r\n");
  EXPECT_EQ(auth(*ex), REQ_PROCEED);
  const auto seen = records();
  ASSERT_EQ(seen.protect_queries.size(), 1u);
  EXPECT_EQ(seen.protect_queries[0].uri, "/open");
  // The host name arrives without the Host header's ":81".
  EXPECT_EQ(seen.protect_queries[0].host, "www.a.com");
  EXPECT_EQ(seen.protect_queries[0].method, "PUT");
  EXPECT_EQ(seen.protect_queries[0].port, 8080);
  EXPECT_TRUE(seen.protects.empty());
  // Only these two trace lines: nothing of the stub set-up is logged on this path.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"In authorization_exit\n",
                                                   "Request is not protected\n"}));
}

TEST_F(AuthPath, QueryWithoutHostHeaderCarriesTheDefaultServerName) {
  plan({{.uri = "/secure", .is_protected = 1}});
  auto ex = request("GET /secure HTTP/1.0\r\n\r\n");
  EXPECT_EQ(auth(*ex), REQ_PROCEED);
  // With no Host header, both the query and the stub fall back to default_server_name, which
  // reset_for_testing sets to "localhost".
  EXPECT_EQ(records().protect_queries.at(0).host, "localhost");
  EXPECT_EQ(protected_visit().stub.server_name, "localhost");
}

TEST_F(AuthPath, ProtectedRequestGetsAStub) {
  EXPECT_EQ(authorize({}), REQ_PROCEED);
  const auto stub = protected_visit().stub;
  EXPECT_EQ(stub.version, 1);
  EXPECT_TRUE(stub.has_context);
  EXPECT_EQ(stub.method, "GET");
  EXPECT_EQ(stub.req_uri, "/secure");
  EXPECT_EQ(stub.server_name, "www.a.com");
  EXPECT_EQ(stub.server_port, 8080);
  EXPECT_EQ(stub.scheme, "http");
  EXPECT_EQ(stub.headers, (std::vector<std::pair<std::string, std::string>>{{"host", "www.a.com:81"}}));
  EXPECT_TRUE(stub.all_callbacks_set);
  EXPECT_TRUE(log.contains("is protected\n"));
  EXPECT_TRUE(log.contains("protect cipher data: none\n"));
  EXPECT_TRUE(log.contains("<-- ns_init_kel_protect\n"));
  EXPECT_TRUE(log.contains("kel_request_stub.req_uri: /secure\n"));
}

// Built from fields rather than raw text, so the request has no headers: the stub then gets a
// count of zero and null header arrays.
TEST_F(AuthPath, ProtectStubSharesTheCipherAndCertificateRules) {
  plan({{.uri = "/secure", .is_protected = 1}});
  nsapi_host::Exchange ex({.uri = "/secure", .vars = {{"auth-cert", "YWJj"}}},
                          {.cipher = "RC4", .secret_keysize = "40"});
  EXPECT_EQ(auth(ex), REQ_PROCEED);
  const auto stub = protected_visit().stub;
  // Cipher name and secret key size are joined with an underscore, "RC4" and "40" giving "RC4_40",
  // and the request counts as SSL, hence https.
  EXPECT_EQ(stub.cipher, "RC4_40");
  EXPECT_EQ(stub.is_ssl, 1);
  EXPECT_EQ(stub.scheme, "https");
  EXPECT_EQ(stub.ssl_cert, "abc");
  EXPECT_EQ(stub.header_count, 0);
  EXPECT_TRUE(stub.null_header_arrays);
}

TEST_F(AuthPath, EngineFailures) {
  // protected_rc is what kel_is_request_protected returns; a nonzero value aborts at once and logs
  // exactly one error line.
  plan({{.uri = "/secure", .protected_rc = 9}});
  auto ex = request("GET /secure HTTP/1.0\r\n\r\n");
  EXPECT_EQ(auth(*ex), REQ_ABORTED);
  EXPECT_EQ(log.at(KEL_LOG_ERROR),
            (std::vector<LogLine>{{KEL_LOG_ERROR, "Failure in kel_is_request_protected 9\n"}}));

  // Here the query succeeds but kel_protect returns 4: the request aborts with only a trace line.
  EXPECT_EQ(authorize({}, 4), REQ_ABORTED);
  EXPECT_TRUE(log.contains("kel_protect() Failed: return code: 4\n"));
}

TEST_F(AuthPath, RejectedRequest) {
  // The reject step starts the response itself, so the result is REQ_ABORTED even though
  // kel_protect returned 0.
  EXPECT_EQ(authorize({reject(401)}), REQ_ABORTED);
  EXPECT_EQ(step_results(), (StepRc{0}));
  EXPECT_TRUE(ex_->request().response_started());
  const auto r = ex_->response();
  EXPECT_EQ(r.status, 401);
  // The reason phrase is fixed text, and the body stays empty.
  EXPECT_EQ(r.reason, "Failure during Authentication Process detected by Quillon");
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(log.contains("Exitting ns_protect_reject_cb(), rc 0\n"));

  SCOPED_TRACE("a failing kel_protect after the rejection");
  // With kel_protect failing as well, the result is still REQ_ABORTED.
  EXPECT_EQ(authorize({reject(403)}, 2), REQ_ABORTED);
}

TEST_F(AuthPath, RejectWhenTheHostRefusesToStartTheResponse) {
  nsapi_host::Faults faults;
  // protocol_start_response answers REQ_NOACTION, logged as -2; the reject callback then returns 1
  // and no response starts, yet the request still aborts.
  faults.refuse_start_response(REQ_NOACTION);
  EXPECT_EQ(authorize({reject(401)}), REQ_ABORTED);
  EXPECT_EQ(step_results(), (StepRc{1}));
  EXPECT_FALSE(ex_->request().response_started());
  EXPECT_TRUE(log.contains("Return code -2 from NS client protocol_start_response (reject_cb)\n"));
  EXPECT_TRUE(log.contains("Exitting ns_protect_reject_cb(), rc 1\n"));
}

TEST_F(AuthPath, InvalidCallsChangeNothing) {
  // Calls lacking a required text or the stub; the test expects 3 for each and an untouched
  // request, except the malloc call with a null stub, which gets 0.
  EXPECT_EQ(authorize({{.call = Call::kReject, .status = 401, .text = "x", .text2 = nullptr},
                       {.call = Call::kReject, .status = 401, .text2 = "y", .null_stub = true},
                       {.call = Call::kAddHeader, .text = nullptr, .text2 = "v"},
                       {.call = Call::kSetSecurityVars, .text = "ann", .text3 = nullptr},
                       {.call = Call::kProtectMalloc, .size = 8, .null_stub = true}}),
            REQ_PROCEED);
  EXPECT_EQ(step_results(), (StepRc{3, 3, 3, 3, 0}));
  EXPECT_FALSE(ex_->request().response_started());
  EXPECT_EQ(var("auth-user"), nullptr);
}

TEST_F(AuthPath, SecurityVariablesReplaceAndKeep) {
  // A null type keeps the existing auth-type, while the user and the credential replace theirs.
  plan({{.uri = "/secure", .is_protected = 1,
         .protect = {security_vars("ann", nullptr, "cred-1")}}});
  nsapi_host::Exchange ex({.uri = "/secure",
                           .vars = {{"auth-user", "old"}, {"auth-type", "basic"},
                                    {"PRIVATE_CREDENTIAL", "old-cred"}}});
  EXPECT_EQ(auth(ex), REQ_PROCEED);
  const nsapi_host::ParamList vars = nsapi_host::pblock_items(ex.rq()->vars);
  auto count = [&](const std::string &name) {
    return std::count_if(vars.begin(), vars.end(), [&](const auto &p) { return p.first == name; });
  };
  // Replaced, not added: each name appears once.
  EXPECT_EQ(count("auth-user"), 1);
  EXPECT_EQ(count("PRIVATE_CREDENTIAL"), 1);
  EXPECT_STREQ(__nsapi30_table->f_pblock_findval("auth-user", ex.rq()->vars), "ann");
  EXPECT_STREQ(__nsapi30_table->f_pblock_findval("auth-type", ex.rq()->vars), "basic");
  EXPECT_STREQ(__nsapi30_table->f_pblock_findval("PRIVATE_CREDENTIAL", ex.rq()->vars), "cred-1");

  // Same exchange, new plan: service_exit reads the identity that auth left in the request
  // variables.
  SCOPED_TRACE("the service path sees the same identity");
  plan({{.uri = "/secure"}});
  EXPECT_EQ(service(ex), REQ_PROCEED);
  const auto stub = served().stub;
  EXPECT_EQ(stub.remote_user, "ann");
  EXPECT_EQ(stub.auth_type, "basic");
  EXPECT_EQ(stub.cred_buf, "cred-1");
  // The credential's length: 6 for "cred-1".
  EXPECT_EQ(stub.cred_buf_len, 6);
}

TEST_F(AuthPath, AddedHeadersAccumulateWithEmptyValueForNull) {
  // The same name twice stays twice, and a null value becomes "".
  EXPECT_EQ(authorize({add_header("WWW-Authenticate", "Basic realm=\"a\""),
                       add_header("WWW-Authenticate", "Negotiate"), add_header("X-Empty", nullptr)}),
            REQ_PROCEED);
  EXPECT_EQ(step_results(), (StepRc{0, 0, 0}));
  nsapi_host::ParamList expected;
  // content-type is left out so that only the added headers are compared; the sort makes the check
  // independent of block order.
  for (const auto &[name, value] : nsapi_host::pblock_items(ex_->rq()->srvhdrs))
    if (name != "content-type") expected.emplace_back(name, value);
  std::sort(expected.begin(), expected.end());
  // Response header names go into the host's block in lower case.
  EXPECT_EQ(expected, (nsapi_host::ParamList{{"www-authenticate", "Basic realm=\"a\""},
                                             {"www-authenticate", "Negotiate"},
                                             {"x-empty", ""}}));
}

TEST_F(AuthPath, TranslationIsNotOfferedAndMemoryComesFromThePool) {
  // Alias and MIME translation return -1 in a protect stub, with or without the stub; malloc
  // returns 1 for both sizes.
  EXPECT_EQ(authorize({{.call = Call::kProtectAlias, .text = "/a", .size = 10},
                       {.call = Call::kProtectMime, .text = "a.html", .size = 10},
                       {.call = Call::kProtectAlias, .null_stub = true},
                       {.call = Call::kProtectMalloc, .size = 64},
                       {.call = Call::kProtectMalloc, .size = 40000}}),
            REQ_PROCEED);
  EXPECT_EQ(step_results(), (StepRc{-1, -1, -1, 1, 1}));
  // The double reports the 64-byte block on_stack and the 40000-byte block not.
  EXPECT_TRUE(protected_visit().steps[3].on_stack);
  EXPECT_FALSE(protected_visit().steps[4].on_stack);
  // The translation callbacks never touch the buffer.
  EXPECT_EQ(protected_visit().steps[0].data, std::string(11, '#'));
}

TEST_F(AuthPath, RefusesEveryRequestUnlessStartUpSucceeded) {
  // Undoes SetUp's ready state: ready_engine is now null, so auth_exit aborts before reaching the
  // engine, and with the logger cleared nothing is logged.
  ns_adapter::reset_for_testing();
  plan({{.uri = "*", .is_protected = 1}});
  auto ex = request("GET /secure HTTP/1.0\r\n\r\n");
  EXPECT_EQ(auth(*ex), REQ_ABORTED);
  EXPECT_EQ(engine().requests_seen(), 0);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
