// Where a request's session says it belongs.
#ifndef AJP_AFFINITY_H
#define AJP_AFFINITY_H

#include <string>
#include <string_view>
#include <vector>

#include "kel_records.h"

namespace ajp {

// Tomcat's form <id>.<route>: the routes of the request's session ids, the
// ";name=" path parameter first, then every cookie of that name in order.
// The route is the text after the last '.'; ids without one give none.
std::vector<std::string_view> SessionRoutes(const kel_request_stub &request,
                                            std::string_view name);

// The clone-id-first form, read by the plug-in's exported affinity
// functions: the id's first four hex digits, or -1.
int PrefixCloneId(const kel_request_stub &request, const std::string &name);

}  // namespace ajp

#endif  // AJP_AFFINITY_H
