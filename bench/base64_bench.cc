// Case 5: decoding a certificate-sized Base64 text (2048 characters, 1536
// bytes, no line breaks, as the server hands "auth-cert" over) with
// kelu_base_64_decode and with OpenSSL's EVP_DecodeBlock on the same input.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "open_se_util.h"
#include "summary.h"

namespace {

constexpr unsigned kDecodedBytes = 1536;

// Bytes of a pseudo-random certificate body, always the same.
std::vector<unsigned char> certificate_bytes() {
  std::vector<unsigned char> bytes(kDecodedBytes);
  unsigned state = 0x2545F491u;
  for (auto &byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

std::string certificate_text() {
  const auto bytes = certificate_bytes();
  std::string text(kDecodedBytes / 3 * 4, '\0');
  unsigned length = 0;
  kelu_base_64_encode(bytes.data(), text.data(), kDecodedBytes, &length);
  text.resize(length);
  return text;
}

void BM_Base64DecodeKelu(benchmark::State &state) {
  // The decoder removes white space in place; this text has none, so one
  // copy serves every iteration unchanged.
  std::string text = certificate_text();
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  unsigned length = 0;
  if (kelu_base_64_decode(text.data(), out.data(), &length) != 0 || length != kDecodedBytes ||
      std::memcmp(out.data(), certificate_bytes().data(), kDecodedBytes) != 0) {
    state.SkipWithError("kelu_base_64_decode gave a wrong result");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelu_base_64_decode(text.data(), out.data(), &length));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeKelu);

void BM_Base64DecodeEvp(benchmark::State &state) {
  const std::string text = certificate_text();
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  const int n = static_cast<int>(text.size());
  if (EVP_DecodeBlock(out.data(), in, n) != static_cast<int>(kDecodedBytes) ||
      std::memcmp(out.data(), certificate_bytes().data(), kDecodedBytes) != 0) {
    state.SkipWithError("EVP_DecodeBlock gave a wrong result");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), in, n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Base64DecodeEvp);

// Above 1 the plug-in's decoder is the faster one.
nsbench::Row speed{{"5  Base64 decode 2 KiB: speed vs EVP_DecodeBlock", "BM_Base64DecodeEvp",
                    "BM_Base64DecodeKelu", "", {nsbench::Bound::kAtLeast, 1.0}}};
nsbench::Row rate{{"5  Base64 decode 2 KiB, kelu_base_64_decode (MB/s)", "BM_Base64DecodeKelu",
                   "", "bytes_per_second", {}, 1e-6}};

}  // namespace
