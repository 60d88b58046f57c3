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
#include "latency.h"
#include "kel_records.h"
#include "settings.h"

namespace ajp {

// Why an attempt on a clone failed.
enum class Cause { kConnect, kPing, kSend, kEof, kReplyTimeout, kProtocol, kClient, kCount };
inline constexpr const char *kCauseNames[] = {"connect", "ping",     "send",  "eof",
                                              "reply_timeout", "protocol", "client"};

inline constexpr std::int64_t kNever = INT64_MAX;

inline std::int64_t Nanos(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

struct CloneState {
  CloneState(const CloneConfig &clone_config, int pool_max)
      : config(clone_config), pool(pool_max), activation(clone_config.activation) {}
  const CloneConfig &config;
  ConnPool pool;
  // As configured (and saved by the status page's actions), changed by them.
  std::atomic<Activation> activation;
  // Steady-clock nanoseconds from which the clone takes requests again;
  // kNever while it has failed and waits for a successful probe.
  std::atomic<std::int64_t> usable_after{0};
  std::atomic<int> reply_timeouts{0};  // within the current refresh interval
  std::atomic<std::int64_t> state_since{Nanos(Clock::now())};  // last change of state

  // The status page's counters; ResetCounters starts them again.
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> failovers{0};
  std::atomic<std::uint64_t> sticky_hits{0}, sticky_misses{0};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Cause::kCount)> errors{};
  std::atomic<int> last_error{-1};                // a Cause, -1 none
  std::atomic<std::int64_t> last_error_at{0};     // steady-clock nanoseconds
  std::array<std::atomic<std::uint64_t>, 5> statuses{};  // 1xx .. 5xx
  std::atomic<std::uint64_t> bytes_in{0}, bytes_out{0};
  std::atomic<int> busy{0}, busy_max{0};
  std::atomic<std::int64_t> cping_us{-1};         // last CPING round trip
  LatencyHistogram latency;

  void CountError(Cause cause, Clock::time_point now);
  void CountStatus(int status);
  void CountCping(Clock::duration round_trip);
  // busy + 1, raising busy_max; EndBusy undoes it.
  void BeginBusy();
  void EndBusy() { busy.fetch_sub(1, std::memory_order_relaxed); }
  void ResetCounters();

  int current = 0;  // round-robin state, under the queue's mutex
};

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
  void SetActivation(int clone, Activation activation);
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
