// The protected area: HTTP Basic authentication against the users of the
// engine's own settings.
#include <strings.h>

#include <cstring>
#include <string>

#include "engine.h"
#include "open_se_util.h"

namespace sample {
namespace {

const char *FindHeader(const kel_request_stub &rq, const char *name) {
  for (int i = 0; i < rq.header_count; ++i) {
    if (rq.header_names[i] != nullptr && strcasecmp(rq.header_names[i], name) == 0) {
      return rq.header_values[i];
    }
  }
  return nullptr;
}

// "Basic dXNlcjpwYXNz" -> "user:pass", decoded in request memory.
bool DecodeBasic(kel_protect_stub *stub, const char *authorization, std::string *decoded) {
  constexpr std::string_view kScheme = "basic ";
  if (strncasecmp(authorization, kScheme.data(), kScheme.size()) != 0) return false;
  const char *encoded = authorization + kScheme.size();
  const std::size_t n = std::strlen(encoded);
  if (n == 0 || n > 4096) return false;
  // The decoder trims its input in place, so it gets a copy.
  auto *text = static_cast<char *>(stub->malloc_cb(stub, static_cast<unsigned>(n + 1)));
  auto *out = static_cast<unsigned char *>(
      stub->malloc_cb(stub, static_cast<unsigned>((n / 4 + 1) * 3 + 1)));
  if (text == nullptr || out == nullptr) return false;
  std::memcpy(text, encoded, n + 1);
  unsigned length = 0;
  if (kelu_base_64_decode(text, out, &length) != 0) return false;
  decoded->assign(reinterpret_cast<const char *>(out), length);
  return true;
}

// The user name when the credentials match a configured user.
std::string Authenticate(const Engine &engine, std::string_view decoded) {
  const auto colon = decoded.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string_view user = decoded.substr(0, colon);
  const std::string_view password = decoded.substr(colon + 1);
  for (const auto &[name, secret] : engine.users) {
    if (name == user && secret == password) return name;
  }
  return {};
}

}  // namespace

int Protect(Engine &engine, kel_protect_stub *stub) {
  const char *authorization = FindHeader(stub->common, "authorization");
  std::string decoded;
  std::string user;
  if (authorization != nullptr && DecodeBasic(stub, authorization, &decoded)) {
    user = Authenticate(engine, decoded);
  }
  if (!user.empty()) {
    // What a real engine would keep to act for the user later.
    const std::string credential = "sample-credential:" + user + ":" + engine.clone_hex;
    kel_log(engine.logger, KEL_LOG_INFORM, "sample engine: %s authenticated for %s\n",
            user.c_str(), stub->common.req_uri);
    return stub->set_securityvars_cb(stub, user.c_str(), "Basic", credential.c_str(), 0);
  }
  // A first request without credentials is the usual start of a login.
  if (authorization == nullptr) {
    kel_log(engine.logger, KEL_LOG_INFORM, "sample engine: no credentials for %s\n",
            stub->common.req_uri);
  } else {
    kel_log(engine.logger, KEL_LOG_WARNING, "sample engine: wrong credentials for %s\n",
            stub->common.req_uri);
  }
  const std::string challenge = "Basic realm=\"" + engine.realm + "\"";
  stub->add_header_cb(stub, "WWW-Authenticate", challenge.c_str());
  // The rejection carries no body; say so, so the connection can stay open.
  stub->add_header_cb(stub, "Content-Length", "0");
  stub->reject_cb(stub, 401, "Unauthorized", "authentication required");
  return 0;
}

}  // namespace sample
