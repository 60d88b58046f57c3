// Building a response through the stub's callbacks.
#include <string>

#include "engine.h"

namespace sample {

void Headers::Add(std::string name, std::string value) {
  // names_ and values_ grow together, so index i in both is one header.
  names_.push_back(std::move(name));
  values_.push_back(std::move(value));
}

char **Headers::Pointers(std::vector<std::string> &texts, std::vector<char *> &out) {
  // The pointer list is rebuilt on each call, because an Add after an earlier call may have moved
  // the strings; an empty list gives nullptr.
  out.clear();
  for (auto &text : texts) out.push_back(text.data());
  return out.empty() ? nullptr : out.data();
}

int SendPage(kel_service_stub *stub, int status, const char *reason,
             std::string_view content_type, std::string_view body, Headers headers) {
  // headers is a copy, so these two are added to the page's own list and never to the caller's.
  headers.Add("Content-Type", std::string(content_type));
  headers.Add("Content-Length", std::to_string(body.size()));
  int rc = stub->prepare_for_write_cb(stub, status, reason, headers.names(),
                                      headers.values(), headers.count());
  // A failed prepare returns its code, and an empty body needs no write.
  if (rc != 0 || body.empty()) return rc;
  unsigned written = 0;
  return stub->write_cb(stub, body.data(), static_cast<unsigned>(body.size()), &written);
}

}  // namespace sample
