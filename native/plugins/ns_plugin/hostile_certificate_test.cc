// Client certificates a hostile or broken client (or host) hands over in the
// request's "auth-cert" variable, through both request paths: the request
// goes on, without a certificate when it is not Base64, and the decoding
// never writes outside its pool block (the sanitizer builds watch that).
#include <optional>
#include <string>

#include "adapter_test_support.h"

namespace {

using adapter_test::ReadyAdapter;

class HostileCertificate : public ReadyAdapter {};

struct Row {
  const char *name;
  std::string cert;
  std::optional<std::size_t> decoded_length;  // nullopt: no certificate
};

const std::vector<Row> &Rows() {
  static const std::vector<Row> rows = {
      {"not Base64 at all", "!!!!@@@@", std::nullopt},
      {"a character outside the alphabet inside", "YWJj*GVm", std::nullopt},
      {"a length that is no multiple of four", "YWJjZ", std::nullopt},
      // "=" counts wherever it stands; a group of padding alone is refused.
      {"padding in the middle", "YW==YWJj", 4},
      {"padding only", "====", std::nullopt},
      {"white space only", " \r\n\t ", std::nullopt},
      {"PEM armour around it",
       "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n", std::nullopt},
      {"a format directive", "%n%s%n%s", std::nullopt},
      {"1 MiB of text outside the alphabet", std::string(1 << 20, '@'), std::nullopt},
      // Far beyond the request pool's buffer: the decoded bytes come from
      // the pool's heap overflow.
      {"1 MiB of Base64", std::string(1 << 20, 'A'), (3u << 20) / 4},
      {"Base64 broken by line ends", "YW\r\nJj\nZGVm\n", 6},
  };
  return rows;
}

TEST_F(HostileCertificate, ServicePathGoesOnWithoutIt) {
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    plan({{.uri = "/app"}});
    nsapi_host::Exchange ex({.uri = "/app", .vars = {{"auth-cert", row.cert}}},
                            {.cipher = "RC4", .secret_keysize = "128"});
    ASSERT_EQ(service(ex), REQ_PROCEED);
    const auto stub = served().stub;
    EXPECT_EQ(stub.is_ssl, 1);
    EXPECT_EQ(stub.scheme, "https");
    EXPECT_EQ(stub.ssl_cert.has_value(), row.decoded_length.has_value());
    EXPECT_EQ(stub.ssl_cert_len, static_cast<int>(row.decoded_length.value_or(0)));
    if (row.decoded_length) {
      EXPECT_EQ(stub.ssl_cert->size(), *row.decoded_length);
    }
  }
}

TEST_F(HostileCertificate, AuthorizationPathGoesOnWithoutIt) {
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    plan({{.uri = "/secure", .is_protected = 1}});
    nsapi_host::Exchange ex({.uri = "/secure", .vars = {{"auth-cert", row.cert}}},
                            {.cipher_complete = "RC4-MD5 128"});
    ASSERT_EQ(auth(ex), REQ_PROCEED);
    const auto stub = protected_visit().stub;
    EXPECT_EQ(stub.is_ssl, 1);
    EXPECT_EQ(stub.ssl_cert.has_value(), row.decoded_length.has_value());
    EXPECT_EQ(stub.ssl_cert_len, static_cast<int>(row.decoded_length.value_or(0)));
  }
}

}  // namespace
