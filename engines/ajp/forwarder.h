// One request forwarded to a queue's clones: pick, connect or reuse, send,
// stream the body on request, relay the answer, and fail over only when
// that cannot run the request twice.
#ifndef AJP_FORWARDER_H
#define AJP_FORWARDER_H

#include <array>
#include <atomic>
#include <cstdint>

#include "balancer.h"
#include "kel_logger.h"
#include "kel_records.h"

namespace ajp {

// Answers the engine makes itself, counted by status.
enum class Answer { k502, k503, k504, k431, k411, k400, kCount };
inline constexpr int kAnswerStatus[] = {502, 503, 504, 431, 411, 400};

struct EngineCounters {
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Answer::kCount)> answers{};
  std::atomic<std::uint64_t> aborted_after_start{0};
};

struct ForwardContext {
  Balancer &balancer;
  EngineCounters &counters;
  kel_logger *logger;
  int retry_after_s;  // the refresh interval
};

// Serves the request: 0 when a whole answer (the clone's or the engine's
// own) went to the client; 1 when the client went away or the answer was
// cut after it started (the host should close that connection).
int Forward(const ForwardContext &context, kel_service_stub *stub);

// Sends a short text answer of the engine's own through the stub.
int SendOwnAnswer(kel_service_stub *stub, int status, const char *reason, const char *text,
                  int retry_after_s);

// A reason phrase for a status (Tomcat sends the number only).
const char *ReasonPhrase(int status);

}  // namespace ajp

#endif  // AJP_FORWARDER_H
