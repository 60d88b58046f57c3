/*
 * Tests the engine-record helpers: filling the init record, clearing stubs, substituting "NULL"
 * for null texts, the heap wrappers, and the Trace dumps. Records are prefilled with marker bytes,
 * so a field the code failed to set would still show the marker. Dumps are captured by
 * CaptureLogger and compared line by line. The StubDump fixture fills the common part of both
 * stubs identically, with two headers and a four-byte unterminated certificate, so each dump test
 * starts from the same 20 expected common lines.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "capture_logger.h"
#include "plugins_util.h"

namespace {

using nstest::CaptureLogger;
using nstest::LogLine;
using Lines = std::vector<std::string>;

// The record fields are char *, so literals are cast. The tests never write through these
// pointers.
char *text(const char *literal) { return const_cast<char *>(literal); }

TEST(CreateKelInitData, NullRecordIsRefused) {
  // The texts are valid; only the null record causes the refusal.
  EXPECT_EQ(create_kel_init_data(nullptr, 1, text("b"), 80, text("h"), text("s"), nullptr), 1);
}

TEST(CreateKelInitData, FillsEveryFieldAndLeavesTablesEmpty) {
  kel_init_data init;
  // The 0x5a marker in every byte shows any field the function left unset.
  std::memset(&init, 0x5a, sizeof init);
  CaptureLogger log;
  char boot[] = "/opt/plx/bootstrap.properties";
  char host[] = "www.example.com";
  char software[] = "Netscape-Enterprise/3.6";

  ASSERT_EQ(create_kel_init_data(&init, 1, boot, 8080, host, software, log.get()), 0);

  EXPECT_EQ(init.version, 1);
  EXPECT_EQ(init.reserved1, -1);
  EXPECT_EQ(init.reserved2, -1);
  EXPECT_EQ(init.flag1, 1);
  // Pointer equality proves the text is stored as given, not copied.
  EXPECT_EQ(init.boot_props, boot);  // referenced, not copied
  EXPECT_EQ(init.default_port, 8080);
  EXPECT_EQ(init.default_server_name, host);
  EXPECT_EQ(init.default_server_software, software);
  EXPECT_EQ(init.logger, log.get());
  // Both table headers must be reset the same way.
  for (const kel_trans_data *data : {&init.alias_data, &init.mime_data}) {
    EXPECT_EQ(data->version, 1);
    EXPECT_EQ(data->reserved, 0);
    EXPECT_EQ(data->table, nullptr);
    EXPECT_EQ(data->valid, 0);
  }
}

TEST(NullInitStubs, ZeroEveryByte) {
  kel_service_stub service;
  kel_protect_stub protect;
  // Filling with 0xff first means an all-zero result proves the function cleared every byte.
  std::memset(&service, 0xff, sizeof service);
  std::memset(&protect, 0xff, sizeof protect);

  null_init_kel_service_stub(&service);
  null_init_kel_protect_stub(&protect);

  const std::array<unsigned char, sizeof service> zero_service{};
  const std::array<unsigned char, sizeof protect> zero_protect{};
  EXPECT_EQ(std::memcmp(&service, zero_service.data(), sizeof service), 0);
  EXPECT_EQ(std::memcmp(&protect, zero_protect.data(), sizeof protect), 0);
}

TEST(ToNonNullString, GivesTextOrNULL) {
  const char *value = "x";
  EXPECT_EQ(to_non_null_string(value), value);
  EXPECT_STREQ(to_non_null_string(nullptr), "NULL");
}

TEST(HeapFunctions, AllocateAndFree) {
  void *p = MALLOC_(32);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 32);
  FREE_(p);
  // FREE_ must accept null.
  FREE_(nullptr);  // does nothing
}

// Every dump line is written at Trace.
void expect_trace_only(const CaptureLogger &log) {
  // Every captured line, including null-record lines, must be at Trace.
  for (const auto &line : log.lines()) EXPECT_EQ(line.level, KEL_LOG_TRACE) << line;
}

TEST(DumpKelInitData, WritesFiveLinesWithNullAsNULL) {
  kel_init_data init{};
  char boot[] = "/b.properties";
  char host[] = "host1";
  // A null server software checks that the dump prints "NULL" for it.
  create_kel_init_data(&init, 1, boot, 81, host, nullptr, nullptr);
  CaptureLogger log;

  dump_kel_init_data(log.get(), &init);

  EXPECT_EQ(log.texts(),
            (Lines{"kel_init_data.version: 1\n", "se_init_data.boot_props: /b.properties\n",
                   "se_init_data.default_port: 81\n", "se_init_data.default_server_name: host1\n",
                   "se_init_data.default_server_software: NULL\n"}));
  expect_trace_only(log);
}

TEST(DumpKelInitData, NullRecordGivesOneLine) {
  CaptureLogger log;
  dump_kel_init_data(log.get(), nullptr);
  // The whole output is one line that carries the level and names the function.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{{1, "dump_kel_init_data: p_init_data is NULL\n"}}));
}

// A filled request stub with two headers and a certificate.
class StubDump : public ::testing::Test {
 protected:
  void SetUp() override {
    null_init_kel_service_stub(&service_);
    fill(service_.common);
    null_init_kel_protect_stub(&protect_);
    // Both stubs receive the same common fields, so every dump shares common_lines().
    fill(protect_.common);
  }

  void fill(kel_request_stub &stub) {
    stub.version = 1;
    stub.scheme = text("https");
    stub.method = text("POST");
    stub.protocol = text("HTTP/1.0");
    stub.req_uri = text("/servlet/Hello");
    stub.content_length = 12;
    stub.content_type = text("text/plain");
    stub.remote_addr = text("10.0.0.7");
    // The null remote_host and query_string are expected as "NULL" lines.
    stub.remote_host = nullptr;
    stub.remote_user = text("alice");
    stub.auth_type = text("basic");
    stub.query_string = nullptr;
    stub.server_name = text("www.example.com");
    stub.server_port = 443;
    stub.is_ssl = 1;
    stub.ssl_cert = cert_.data();
    // The length equals the array size, and the array has no terminator, so the dump must stop at
    // 4 bytes.
    stub.ssl_cert_len = 4;
    // The cipher is set, but no line is expected for it.
    stub.cipher = text("RC4");
    stub.header_names = names_.data();
    stub.header_values = values_.data();
    stub.header_count = 2;
  }

  static Lines common_lines() {
    return {"kel_request_stub.version: 1\n",
            "kel_request_stub.scheme: https\n",
            "kel_request_stub.method: POST\n",
            "kel_request_stub.protocol: HTTP/1.0\n",
            "kel_request_stub.req_uri: /servlet/Hello\n",
            "kel_request_stub.content_length: 12\n",
            "kel_request_stub.content_type: text/plain\n",
            "kel_request_stub.remote_addr: 10.0.0.7\n",
            "kel_request_stub.remote_host: NULL\n",
            "kel_request_stub.remote_user: alice\n",
            "kel_request_stub.auth_type: basic\n",
            "kel_request_stub.query_string: NULL\n",
            "kel_request_stub.server_name: www.example.com\n",
            "kel_request_stub.server_port: 443\n",
            "kel_request_stub.is_ssl: 1\n",
            "kel_request_stub.ssl_cert: CERT\n",
            "kel_request_stub.ssl_cert_len: 4\n",
            "kel_request_stub headers: 2\n",
            "host: www.example.com\n",
            "accept: */*\n"};
  }

  // Not terminated: the dump must stop at the recorded length.
  std::array<unsigned char, 4> cert_{'C', 'E', 'R', 'T'};
  std::array<char *, 2> names_{text("host"), text("accept")};
  std::array<char *, 2> values_{text("www.example.com"), text("*/*")};
  kel_service_stub service_;
  kel_protect_stub protect_;
  CaptureLogger log_;
};

TEST_F(StubDump, CommonStubLinesInOrder) {
  dump_kel_common_stub(log_.get(), &service_.common);
  EXPECT_EQ(log_.texts(), common_lines());
  expect_trace_only(log_);
}

TEST_F(StubDump, ServiceStubAddsCredentialLines) {
  // These three service fields produce the three lines appended after the common ones.
  service_.host_id = 0;
  service_.cred_buf = text("secret");
  service_.cred_buf_len = 6;

  dump_kel_service_stub(log_.get(), &service_);

  Lines expected = common_lines();
  expected.insert(expected.end(),
                  {"kel_request_stub.host_id: 0\n", "kel_request_stub.cred_buf: secret\n",
                   "kel_request_stub.cred_buf_len: 6\n"});
  EXPECT_EQ(log_.texts(), expected);
  expect_trace_only(log_);
}

TEST_F(StubDump, ServiceStubWithoutCredentialPrintsNULL) {
  dump_kel_service_stub(log_.get(), &service_);
  const Lines texts = log_.texts();
  // Three extra lines follow the common ones. cred_buf is the middle one, second from the end.
  ASSERT_EQ(texts.size(), common_lines().size() + 3);
  EXPECT_EQ(texts[texts.size() - 2], "kel_request_stub.cred_buf: NULL\n");
}

TEST_F(StubDump, ProtectStubIsTheCommonLinesOnly) {
  dump_kel_protect_stub(log_.get(), &protect_);
  EXPECT_EQ(log_.texts(), common_lines());
}

TEST_F(StubDump, CertificateStopsAtItsFirstZeroByte) {
  // The first zero is at offset 2, so only "AB" is printed, although ssl_cert_len is still 4.
  cert_ = {'A', 'B', 0, 'D'};
  dump_kel_protect_stub(log_.get(), &protect_);
  EXPECT_TRUE(log_.contains("kel_request_stub.ssl_cert: AB\n"));
}

TEST_F(StubDump, NoHeadersAndNoCertificate) {
  auto &stub = protect_.common;
  stub.header_count = 0;
  stub.header_names = nullptr;
  stub.header_values = nullptr;
  stub.ssl_cert = nullptr;
  stub.ssl_cert_len = 0;

  dump_kel_protect_stub(log_.get(), &protect_);

  const Lines texts = log_.texts();
  // Only the two header entry lines disappear; the count line and the ssl_cert line remain.
  ASSERT_EQ(texts.size(), common_lines().size() - 2);
  // Index 15 is the ssl_cert line, the sixteenth common line.
  EXPECT_EQ(texts[15], "kel_request_stub.ssl_cert: NULL\n");
  EXPECT_EQ(texts.back(), "kel_request_stub headers: 0\n");
}

TEST_F(StubDump, NullHeaderEntriesPrintAsNULL) {
  // A null value prints "NULL", and the header name is still printed.
  values_[1] = nullptr;
  dump_kel_protect_stub(log_.get(), &protect_);
  EXPECT_EQ(log_.texts().back(), "accept: NULL\n");
}

TEST_F(StubDump, NullStubsGiveOneLineEach) {
  dump_kel_common_stub(log_.get(), nullptr);
  dump_kel_service_stub(log_.get(), nullptr);
  dump_kel_protect_stub(log_.get(), nullptr);
  // Each null stub gives exactly one line, and the dump continues no further.
  EXPECT_EQ(log_.texts(), (Lines{"dump_kel_common_stub: p_stub is NULL\n",
                                 "dump_kel_service_stub: p_stub is NULL\n",
                                 "dump_kel_protect_stub: p_stub is NULL\n"}));
}

TEST_F(StubDump, NothingReachesALoggerWithoutTrace) {
  // Without Trace, even the null-record line is suppressed.
  CaptureLogger errors_only(KEL_LOG_ERROR | KEL_LOG_WARNING);
  dump_kel_service_stub(errors_only.get(), &service_);
  dump_kel_init_data(errors_only.get(), nullptr);
  EXPECT_TRUE(errors_only.lines().empty());
  // Calling with a null logger must not crash, and there is no output to check.
  dump_kel_service_stub(nullptr, &service_);  // a null logger logs nothing
}

}  // namespace
