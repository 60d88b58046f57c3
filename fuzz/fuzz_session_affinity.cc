// Session-affinity lookups on a fuzzed URI and cookie headers. The input is
// "name\nuri\nheader\nheader..."; each header line is "cookie" value, or
// another header when it starts with '!'.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "open_se_util.h"

// Bytes are split at '\n' into lines, and NUL bytes are dropped so each line's data() stays one
// whole C string.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else if (c != '\0') {
      current.push_back(c);
    }
  }
  // The text after the last newline is always kept, even when empty, and padding ensures the name
  // and URI lines exist.
  lines.push_back(current);
  while (lines.size() < 2) lines.emplace_back();

  std::vector<char *> names;
  std::vector<char *> values;
  std::string cookie = "Cookie";
  std::string other = "Accept";
  // Every line from the third on becomes one header whose value keeps any leading '!'; the
  // pointers stay valid because lines is not changed afterwards.
  for (size_t i = 2; i < lines.size(); ++i) {
    const bool is_other = !lines[i].empty() && lines[i][0] == '!';
    names.push_back(is_other ? other.data() : cookie.data());
    values.push_back(lines[i].data());
  }

  // Value-initialization leaves every field not set below null or zero.
  kel_request_stub stub{};
  stub.req_uri = lines[1].data();
  // With no header lines both arrays are null and the count is 0.
  stub.header_names = names.empty() ? nullptr : names.data();
  stub.header_values = values.empty() ? nullptr : values.data();
  stub.header_count = static_cast<int>(names.size());

  const char *start = nullptr;
  int length = -1;
  const int rc = kelu_locate_clone_id_in_session_state(&stub, lines[0].c_str(), &start,
                                                       &length, nullptr);
  // The aborts turn a success that breaks these ranges into a crash the fuzzer records: a set
  // start needs a non-negative length, and a parsed clone id must lie within 0 to 0xffff.
  if (rc == 0 && start != nullptr) {
    if (length < 0) std::abort();
    int clone = -1;
    if (kelu_parse_session_state_to_clone_id(start, &clone) == 0 &&
        (clone < 0 || clone > 0xffff))
      std::abort();
  }
  return 0;
}
