/*
 * Runs one queue's clones. Request threads update each CloneState's atomics without a lock, while
 * Weighted's round-robin counters are guarded by the balancer's mutex. Choose tries the session's
 * own clone first when affinity is on, and otherwise, or on a miss, falls back to Weighted. Fail,
 * ReplyTimeout and Recovered move a clone's usable_after between kNever and a time point that
 * InService compares with now.
 */
#include "balancer.h"

#include <strings.h>

#include <algorithm>

#include "affinity.h"

namespace ajp {

// One CloneState per configured clone, each with a pool sized by the queue's pool_max. Each
// CloneState keeps a reference to its clone's config, so the QueueConfig must outlive the
// balancer.
Balancer::Balancer(const QueueConfig &config) : config_(config) {
  for (const CloneConfig &clone : config.clones) {
    clones_.push_back(std::make_unique<CloneState>(clone, config.Number(Field::kPoolMax)));
  }
}

// Only stopped clones are out here, so a disabled clone can still keep its sessions; Weighted adds
// the check for active. A usable_after of 0 is always in the past, and kNever is never reached.
bool Balancer::InService(int index, Clock::time_point now) const {
  const CloneState &state = *clones_[static_cast<std::size_t>(index)];
  return state.activation.load(std::memory_order_relaxed) != Activation::kStopped &&
         state.usable_after.load(std::memory_order_acquire) <= Nanos(now);
}

bool Balancer::Failed(int index) const {
  return clones_[static_cast<std::size_t>(index)]->usable_after.load() == kNever;
}

// The timeout count restarts. The exchange makes a second Fail of a clone already out return false
// and leave state_since alone, so only one caller sees the change.
bool Balancer::Fail(int index) {
  CloneState &state = clone(index);
  state.reply_timeouts.store(0);
  if (state.usable_after.exchange(kNever, std::memory_order_acq_rel) == kNever) return false;
  state.state_since.store(Nanos(Clock::now()));
  return true;
}

bool Balancer::ReplyTimeout(int index) {
  CloneState &state = clone(index);
  // The count includes this timeout. With a limit of 3, the first two calls return false and the
  // third calls Fail.
  if (state.reply_timeouts.fetch_add(1) + 1 < config_.Number(Field::kMaxReplyTimeouts)) {
    return false;
  }
  return Fail(index);
}

// Leaves kNever for a time recover_s ahead: with recover_s=5 the clone is out at +4 s and back at
// +5 s.
void Balancer::Recovered(int index, Clock::time_point now) {
  clone(index).usable_after.store(
      Nanos(now + std::chrono::seconds(config_.Number(Field::kRecoverS))),
      std::memory_order_release);
  clone(index).state_since.store(Nanos(now));
}

void Balancer::SetActivation(int index, Activation activation) {
  CloneState &state = clone(index);
  // state_since moves only when the activation actually changes.
  if (state.activation.exchange(activation) != activation) {
    state.state_since.store(Nanos(Clock::now()));
  }
}

void CloneState::CountError(Cause cause, Clock::time_point now) {
  errors[static_cast<std::size_t>(cause)].fetch_add(1, std::memory_order_relaxed);
  last_error.store(static_cast<int>(cause), std::memory_order_relaxed);
  last_error_at.store(Nanos(now), std::memory_order_relaxed);
}

void CloneState::CountStatus(int status) {
  // Statuses outside 100..599 are not counted; 404 goes to index 3.
  if (status >= 100 && status < 600) {
    statuses[static_cast<std::size_t>(status / 100 - 1)].fetch_add(1, std::memory_order_relaxed);
  }
}

void CloneState::CountCping(Clock::duration round_trip) {
  cping_us.store(std::chrono::duration_cast<std::chrono::microseconds>(round_trip).count(),
                 std::memory_order_relaxed);
}

void CloneState::BeginBusy() {
  // The loop raises busy_max only while this count exceeds it. A failed compare_exchange reloads
  // `most`, so concurrent raises settle on the largest count.
  const int now = busy.fetch_add(1, std::memory_order_relaxed) + 1;
  int most = busy_max.load(std::memory_order_relaxed);
  while (now > most && !busy_max.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
  }
}

void CloneState::ResetCounters() {
  for (auto *counter : {&requests, &failovers, &sticky_hits, &sticky_misses, &bytes_in,
                        &bytes_out}) {
    counter->store(0, std::memory_order_relaxed);
  }
  for (auto &counter : errors) counter.store(0, std::memory_order_relaxed);
  for (auto &counter : statuses) counter.store(0, std::memory_order_relaxed);
  last_error.store(-1, std::memory_order_relaxed);
  last_error_at.store(0, std::memory_order_relaxed);
  // busy_max restarts from the requests now in flight rather than from zero.
  busy_max.store(busy.load(std::memory_order_relaxed), std::memory_order_relaxed);
  cping_us.store(-1, std::memory_order_relaxed);
  latency.Reset();
  pool.ResetWaits();
}

int Balancer::SessionClone(const kel_request_stub &request) const {
  // The prefix form compares the session's id with each clone's route read as hex, so route "00a2"
  // matches an id of 0xA2 in any case. An id of -1 skips the search.
  if (config_.Number(Field::kAffinityFormat) == static_cast<int>(AffinityFormat::kPrefix)) {
    const int id = PrefixCloneId(request, config_.session_name);
    for (std::size_t i = 0; id >= 0 && i < clones_.size(); ++i) {
      if (std::stoi(clones_[i]->config.route, nullptr, 16) == id) return static_cast<int>(i);
    }
    return -1;
  }
  // Routes are tried in SessionRoutes' order. The first route equal to some clone's route,
  // ignoring case, wins, so an unknown route in the first cookie falls through to the next one.
  for (const std::string_view route : SessionRoutes(request, config_.session_name)) {
    for (std::size_t i = 0; i < clones_.size(); ++i) {
      const std::string &own = clones_[i]->config.route;
      if (own.size() == route.size() &&
          strncasecmp(own.c_str(), route.data(), route.size()) == 0) {
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

Balancer::Pick Balancer::Choose(const kel_request_stub &request, const std::vector<bool> &tried,
                                Clock::time_point now) {
  if (config_.affinity) {
    const int owner = SessionClone(request);
    if (owner >= 0) {
      // A request counts once, at its first pick; a retry after a failure
      // is a failover.
      const bool first = std::find(tried.begin(), tried.end(), true) == tried.end();
      // A disabled owner still qualifies, because InService rejects only stopped or failed clones.
      if (!tried[static_cast<std::size_t>(owner)] && InService(owner, now)) {
        if (first) clone(owner).sticky_hits.fetch_add(1, std::memory_order_relaxed);
        return {owner, true, false};
      }
      if (first) clone(owner).sticky_misses.fetch_add(1, std::memory_order_relaxed);
      // With sticky_force the request is refused (503) instead of moving to another clone.
      if (config_.Number(Field::kStickyForce) != 0) return {-1, false, true};
    }
  }
  return {Weighted(tried, now), false, false};
}

// Smooth weighted round-robin: every candidate gains its weight, the
// highest wins and gives back the total, so weights 1 and 3 interleave as
// B A B B instead of A B B B.
int Balancer::Weighted(const std::vector<bool> &tried, Clock::time_point now) {
  // The lock makes each round of adding and subtracting weights one step.
  std::lock_guard lock(mutex_);
  int best = -1;
  int total = 0;
  for (int i = 0; i < size(); ++i) {
    CloneState &state = clone(i);
    if (tried[static_cast<std::size_t>(i)] ||
        state.activation.load(std::memory_order_relaxed) != Activation::kActive ||
        !InService(i, now)) {
      continue;
    }
    // Weights A=1 and B=3: after the first adds B=3 beats A=1 and drops to -1. Next A=2 and B=2
    // tie, and the strict '>' keeps the lower index A, which drops to -2. Then B wins twice,
    // giving B A B B.
    state.current += state.config.weight;
    total += state.config.weight;
    if (best < 0 || state.current > clone(best).current) best = i;
  }
  // Only untried, active, in-service clones take part. When none does, the result is -1 and no
  // counter changes.
  if (best >= 0) clone(best).current -= total;
  return best;
}

}  // namespace ajp
