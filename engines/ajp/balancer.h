// One queue's clones at run time: which are in service, the smooth weighted
// round-robin, sticky sessions, and each clone's pool and counters.
#ifndef AJP_BALANCER_H
#define AJP_BALANCER_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "conn_pool.h"
#include "kel_records.h"
#include "settings.h"

namespace ajp {

// Why an attempt on a clone failed.
enum class Cause { kConnect, kPing, kSend, kEof, kReplyTimeout, kProtocol, kClient, kCount };
inline constexpr const char *kCauseNames[] = {"connect", "ping",     "send",  "eof",
                                              "reply_timeout", "protocol", "client"};

struct CloneState {
  CloneState(const CloneConfig &clone_config, int pool_max)
      : config(clone_config), pool(pool_max) {}
  const CloneConfig &config;
  ConnPool pool;
  // Steady-clock nanoseconds from which the clone takes requests again;
  // kNever while it has failed and waits for a successful probe.
  std::atomic<std::int64_t> usable_after{0};
  std::atomic<int> reply_timeouts{0};  // within the current refresh interval
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> failovers{0};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Cause::kCount)> errors{};
  int current = 0;  // round-robin state, under the queue's mutex
};

inline constexpr std::int64_t kNever = INT64_MAX;

inline std::int64_t Nanos(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

class Balancer {
 public:
  explicit Balancer(const QueueConfig &config);

  struct Pick {
    int clone = -1;       // index, -1: none
    bool sticky = false;  // chosen by the session's route
    bool refused = false; // the session's clone is out and the queue insists (503)
  };
  // The clone for a request; clones marked in `tried` are left out.
  Pick Choose(const kel_request_stub &request, const std::vector<bool> &tried,
              Clock::time_point now);
  // The weighted choice alone.
  int Weighted(const std::vector<bool> &tried, Clock::time_point now);

  bool InService(int clone, Clock::time_point now) const;
  // Takes the clone out until a probe succeeds; true when it was in.
  bool Fail(int clone);
  // A reply timeout: counted; true when it took the clone out.
  bool ReplyTimeout(int clone);
  // A probe answered: back in service after the queue's recover_s.
  void Recovered(int clone, Clock::time_point now);
  bool Failed(int clone) const;

  const QueueConfig &config() const { return config_; }
  int size() const { return static_cast<int>(clones_.size()); }
  CloneState &clone(int index) { return *clones_[static_cast<std::size_t>(index)]; }

 private:
  int SessionClone(const kel_request_stub &request) const;

  const QueueConfig &config_;
  std::vector<std::unique_ptr<CloneState>> clones_;
  std::mutex mutex_;  // the round-robin state
};

}  // namespace ajp

#endif  // AJP_BALANCER_H
