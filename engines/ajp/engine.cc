#include "engine.h"

#include <cstring>

#include "socket_io.h"

namespace ajp {

bool Probe(const QueueConfig &queue, const CloneConfig &clone) {
  Io why = Io::kError;
  const int fd =
      Connect(clone.host, clone.port, queue.Number(Field::kConnectTimeoutMs), &why);
  if (fd < 0) return false;
  const bool answered = Cping(fd, queue.Number(Field::kPingTimeoutMs)) == Io::kOk;
  CloseSocket(fd);
  return answered;
}

Engine::Engine(Config config, kel_logger *logger)
    : config_(std::move(config)), logger_(logger) {
  for (const QueueConfig &queue : config_.queues) {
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
  return std::strncmp(uri, config_.status_uri.c_str(), size) == 0 &&
         (uri[size] == '\0' || uri[size] == '?');
}

bool Engine::Claims(const char *uri) const { return IsStatusUri(uri) || QueueFor(uri) >= 0; }

int Engine::Service(kel_service_stub *stub) {
  const char *uri = stub->common.req_uri;
  if (IsStatusUri(uri)) return ServeStatus(stub);
  const int queue = QueueFor(uri);
  if (queue < 0) return 3;
  const ForwardContext context{balancer(queue), counters_, logger_, config_.refresh_s};
  return Forward(context, stub);
}

std::string Engine::Status() const {
  std::string text;
  const auto line = [&](const std::string &key, const std::string &value) {
    text += key + "=" + value + "\n";
  };
  const auto now = Clock::now();
  for (const auto &balancer : balancers_) {
    for (int i = 0; i < balancer->size(); ++i) {
      CloneState &clone = balancer->clone(i);
      const std::string key = "queue." + balancer->config().name + ".clone" +
                              std::to_string(clone.config.number) + ".";
      const char *state = clone.config.activation == Activation::kStopped ? "stopped"
                          : balancer->Failed(i)                           ? "failed"
                          : !balancer->InService(i, now)                  ? "recovering"
                          : clone.config.activation == Activation::kDisabled ? "disabled"
                                                                            : "ok";
      line(key + "route", clone.config.route);
      line(key + "state", state);
      line(key + "requests", std::to_string(clone.requests.load()));
      line(key + "open", std::to_string(clone.pool.open()));
      line(key + "idle", std::to_string(clone.pool.idle()));
      for (std::size_t c = 0; c < clone.errors.size(); ++c) {
        line(key + "errors." + kCauseNames[c], std::to_string(clone.errors[c].load()));
      }
      line(key + "failovers", std::to_string(clone.failovers.load()));
    }
  }
  for (std::size_t a = 0; a < counters_.answers.size(); ++a) {
    line("engine.answers." + std::to_string(kAnswerStatus[a]),
         std::to_string(counters_.answers[a].load()));
  }
  line("engine.aborted_after_start", std::to_string(counters_.aborted_after_start.load()));
  return text;
}

int Engine::ServeStatus(kel_service_stub *stub) {
  const char *address = stub->common.remote_addr;
  bool allowed = false;
  for (const std::string &entry : config_.status_allow) {
    allowed = allowed || (address != nullptr && entry == address);
  }
  if (!allowed) return SendOwnAnswer(stub, 403, "Forbidden", "Forbidden", 0);
  const std::string text = Status();
  std::string length = std::to_string(text.size());
  char *names[] = {const_cast<char *>("Content-Type"), const_cast<char *>("Content-Length"),
                   const_cast<char *>("Cache-Control")};
  char *values[] = {const_cast<char *>("text/plain"), length.data(),
                    const_cast<char *>("no-store")};
  int rc = stub->prepare_for_write_cb(stub, 200, "OK", names, values, 3);
  unsigned written = 0;
  if (rc == 0) {
    rc = stub->write_cb(stub, text.data(), static_cast<unsigned>(text.size()), &written);
  }
  return rc;
}

void Engine::Maintain(Clock::time_point now) {
  for (const auto &balancer : balancers_) {
    const QueueConfig &queue = balancer->config();
    for (int i = 0; i < balancer->size(); ++i) {
      CloneState &clone = balancer->clone(i);
      clone.reply_timeouts.store(0);
      clone.pool.TrimIdle(now - std::chrono::seconds(queue.Number(Field::kPoolIdleS)));
      if (!balancer->Failed(i) || clone.config.activation == Activation::kStopped) continue;
      if (Probe(queue, clone.config)) {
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
    while (!wake_.wait_for(lock, std::chrono::seconds(config_.refresh_s),
                           [this] { return stopping_; })) {
      lock.unlock();
      Maintain(Clock::now());
      lock.lock();
    }
  });
}

void Engine::StopMaintenance() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (maintenance_.joinable()) maintenance_.join();
}

}  // namespace ajp
