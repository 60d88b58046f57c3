/*
 * Routes each request to the status page or to a queue's balancer, and runs the maintenance
 * thread. Service checks the status URI first, otherwise picks the queue whose mount is the
 * longest bounded prefix of the URI and hands a ForwardContext to Forward. Maintenance wakes every
 * refresh interval to reset reply-timeout counts, trim idle sockets and probe failed clones with a
 * CPING until they answer.
 */
#include "engine.h"

#include <cstring>

#include "socket_io.h"
#include "status_form.h"

namespace ajp {

bool Probe(const QueueConfig &queue, const CloneConfig &clone, Clock::duration *round_trip) {
  Io why = Io::kError;
  const int fd =
      Connect(clone.host, clone.port, queue.Number(Field::kConnectTimeoutMs), &why);
  if (fd < 0) return false;
  // The timer starts after the connect, so round_trip covers the CPING alone.
  const auto sent = Clock::now();
  const bool answered = Cping(fd, queue.Number(Field::kPingTimeoutMs)) == Io::kOk;
  if (answered && round_trip != nullptr) *round_trip = Clock::now() - sent;
  // The probe's socket is closed, never pooled.
  CloseSocket(fd);
  return answered;
}

Engine::Engine(Config config, kel_logger *logger, std::string queues_file)
    : config_(std::move(config)),
      logger_(logger),
      queues_file_(std::move(queues_file)),
      nonce_(NewNonce()) {
  for (const QueueConfig &queue : config_.queues) {
    // Balancers are made in config order, so index q names both config_.queues[q] and balancer(q).
    balancers_.push_back(std::make_unique<Balancer>(queue));
  }
}

Engine::~Engine() { StopMaintenance(); }

int Engine::QueueFor(const char *uri) const {
  if (uri == nullptr) return -1;
  const std::size_t length = std::strlen(uri);
  int best = -1;
  std::size_t best_length = 0;
  for (std::size_t q = 0; q < config_.queues.size(); ++q) {
    for (const std::string &mount : config_.queues[q].Items(Field::kMount)) {
      // Example: mount "/app" takes "/app", "/app/x", "/app?x" and "/app;x" but not "/apple"; a
      // mount ending in '/' needs no check of the next character. The longest match wins, and on
      // equal length the earlier queue keeps it, since the comparison is strict.
      if (mount.size() > length || std::strncmp(uri, mount.c_str(), mount.size()) != 0) continue;
      const char next = uri[mount.size()];
      const bool boundary = mount.back() == '/' || next == '\0' || next == '/' ||
                            next == ';' || next == '?';
      if (boundary && (best < 0 || mount.size() > best_length)) {
        best = static_cast<int>(q);
        best_length = mount.size();
      }
    }
  }
  return best;
}

bool Engine::IsStatusUri(const char *uri) const {
  if (config_.status_uri.empty() || uri == nullptr) return false;
  const std::size_t size = config_.status_uri.size();
  // When uri is shorter, strncmp fails before uri[size] is read; the status URI matches alone or
  // followed by a query, never "/status/x".
  return std::strncmp(uri, config_.status_uri.c_str(), size) == 0 &&
         (uri[size] == '\0' || uri[size] == '?');
}

bool Engine::Claims(const char *uri) const { return IsStatusUri(uri) || QueueFor(uri) >= 0; }

int Engine::Service(kel_service_stub *stub) {
  const char *uri = stub->common.req_uri;
  // Checked first, so the status page wins even where a mount covers its URI.
  if (IsStatusUri(uri)) return ServeStatus(stub);
  const int queue = QueueFor(uri);
  if (queue < 0) return 3;
  const ForwardContext context{balancer(queue), counters_, logger_, config_.refresh_s};
  return Forward(context, stub);
}

void Engine::Maintain(Clock::time_point now) {
  for (const auto &balancer : balancers_) {
    const QueueConfig &queue = balancer->config();
    for (int i = 0; i < balancer->size(); ++i) {
      CloneState &clone = balancer->clone(i);
      // Zeroed every round, so reply timeouts are counted per refresh interval.
      clone.reply_timeouts.store(0);
      clone.pool.TrimIdle(now - std::chrono::seconds(queue.Number(Field::kPoolIdleS)));
      // Healthy and stopped clones are not probed; a failed clone stays failed until a probe
      // answers.
      if (!balancer->Failed(i) || clone.activation.load() == Activation::kStopped) continue;
      Clock::duration round_trip{};
      if (Probe(queue, clone.config, &round_trip)) {
        clone.CountCping(round_trip);
        balancer->Recovered(i, Clock::now());
        kel_log(logger_, KEL_LOG_INFORM,
                "ajp engine: queue %s clone%d (%s:%d) answers again: back in service\n",
                queue.name.c_str(), clone.config.number, clone.config.host.c_str(),
                clone.config.port);
      }
    }
  }
}

void Engine::StartMaintenance() {
  maintenance_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // wait_for tests stopping_ before waiting and on each wake, so a stop set during Maintain ends
    // the loop without another full interval.
    while (!wake_.wait_for(lock, std::chrono::seconds(config_.refresh_s),
                           [this] { return stopping_; })) {
      // The lock is dropped for the round so StopMaintenance can set stopping_ meanwhile.
      lock.unlock();
      Maintain(Clock::now());
      lock.lock();
    }
  });
}

void Engine::StopMaintenance() {
  {
    // Setting the flag under the same mutex keeps the notify from landing between the thread's
    // check and its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // joinable makes the call harmless without a started thread, as from the destructor, and when
  // made a second time.
  if (maintenance_.joinable()) maintenance_.join();
}

}  // namespace ajp
