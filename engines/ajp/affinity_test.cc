/*
 * Checks SessionRoutes against a table of URIs and "Name: value" headers. Each case builds a
 * kel_request_stub whose pointers lead into local strings that outlive the call.
 */
#include "affinity.h"

#include <gtest/gtest.h>

#include <string>

namespace ajp {
namespace {

TEST(Affinity, RoutesFromThePathAndEveryCookie) {
  struct Case {
    std::string uri;
    std::vector<std::string> headers;  // "Name: value"
    std::vector<std::string> routes;
  };
  // The cases cover the path before the cookies, path ids ended by '/', '?' or '#', and ids with
  // an empty route or no dot. They also cover a quoted value, ',' and ';' separators, header names
  // in any case, and names that only contain "sid".
  for (const Case &c : std::vector<Case>{
           {"/a;sid=X.r1", {"Cookie: sid=Y.r2"}, {"r1", "r2"}},
           {"/a;sid=X.r1/b?q=1", {}, {"r1"}},
           {"/a;other=1;sid=X.a.b.r3#f", {}, {"r3"}},
           {"/a;sid=X.", {}, {}},
           {"/a;sid=X", {}, {}},
           {"/a", {"cookie: a=1; sid=\"Q.r4\", sid=Z.r5", "COOKIE: sid=W.r6 "}, {"r4", "r5", "r6"}},
           {"/a", {"Cookie: xsid=1.r7; sid2=1.r8", "Set-Cookie: sid=1.r9"}, {}},
           {"/a;xsid=1.r1", {}, {}},
       }) {
    std::vector<std::string> names, values;
    for (const std::string &header : c.headers) {
      const auto colon = header.find(": ");
      names.push_back(header.substr(0, colon));
      values.push_back(header.substr(colon + 2));
    }
    std::vector<char *> name_ptrs, value_ptrs;
    for (std::size_t i = 0; i < names.size(); ++i) {
      name_ptrs.push_back(names[i].data());
      value_ptrs.push_back(values[i].data());
    }
    // The URI is copied because the stub wants a mutable char pointer and c is const.
    std::string uri = c.uri;
    kel_request_stub stub{};
    stub.req_uri = uri.data();
    stub.header_names = name_ptrs.data();
    stub.header_values = value_ptrs.data();
    stub.header_count = static_cast<int>(names.size());
    const auto routes = SessionRoutes(stub, "sid");
    EXPECT_EQ(std::vector<std::string>(routes.begin(), routes.end()), c.routes) << c.uri;
  }
}

}  // namespace
}  // namespace ajp
