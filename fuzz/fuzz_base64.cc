// Base64 decoding of arbitrary text, and the round trip encode -> decode of
// arbitrary bytes, which must give the bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "open_se_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = nsfuzz::as_text(data, size);
  // The decoder needs three bytes per group of four and one for its zero.
  std::vector<unsigned char> decoded(3 * (text.size() / 4) + 4);
  unsigned length = 0;
  if (kelu_base_64_decode(text.data(), decoded.data(), &length) == 0 &&
      length > 3 * (text.size() / 4))
    std::abort();

  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  unsigned encoded_length = 0;
  if (kelu_base_64_encode(data, encoded.data(), static_cast<unsigned>(size),
                          &encoded_length) != 0)
    std::abort();
  if (encoded_length != 4 * ((size + 2) / 3)) std::abort();
  if (size == 0) return 0;
  encoded.resize(encoded_length);
  std::vector<unsigned char> back(3 * (encoded_length / 4) + 1);
  unsigned back_length = 0;
  if (kelu_base_64_decode(encoded.data(), back.data(), &back_length) != 0) std::abort();
  if (back_length != size || std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
