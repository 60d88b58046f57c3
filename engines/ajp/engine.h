// The engine as a whole: the configuration snapshot, one balancer per queue,
// the URI mounts, the counters and status page, and the maintenance thread
// that probes failed clones and trims idle connections.
#ifndef AJP_ENGINE_H
#define AJP_ENGINE_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "balancer.h"
#include "forwarder.h"
#include "kel_logger.h"
#include "kel_records.h"
#include "settings.h"
#include "status_page.h"

namespace ajp {

class Engine {
 public:
  // queues_file: where the status page's actions keep the clones'
  // activations (the queues file of kel.tmp.dir); empty: nowhere.
  Engine(Config config, kel_logger *logger, std::string queues_file = {});
  ~Engine();  // stops maintenance first
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Whether the engine serves the URI (a mount of some queue, or the
  // status page).
  bool Claims(const char *uri) const;
  int Service(kel_service_stub *stub);

  // The maintenance thread: one round every refresh interval until Stop.
  void StartMaintenance();
  void StopMaintenance();
  // One round: probe failed clones, trim idle connections, start a new
  // reply-timeout window.
  void Maintain(Clock::time_point now);

  // What the status page shows, now.
  StatusView View() const;
  // The status page as key=value text.
  std::string Status() const { return RenderText(View()); }
  const std::string &nonce() const { return nonce_; }
  const Config &config() const { return config_; }
  Balancer &balancer(int queue) { return *balancers_[static_cast<std::size_t>(queue)]; }

 private:
  // The queue whose mount is the longest prefix of the URI, or -1.
  int QueueFor(const char *uri) const;
  bool IsStatusUri(const char *uri) const;
  int ServeStatus(kel_service_stub *stub);
  struct ActionResult {
    int status;           // 200, or 400, 403, 500
    std::string message;  // for the person or script that asked
  };
  // A POST's fields: nonce, queue, clone, action.
  ActionResult Act(const std::map<std::string, std::string> &fields, const char *address);
  // Every clone's activation into the queues file.
  bool SaveActivations(std::string *error) const;

  const Config config_;
  kel_logger *const logger_;
  std::vector<std::unique_ptr<Balancer>> balancers_;
  EngineCounters counters_;
  const std::string queues_file_;
  const std::string nonce_;
  std::mutex actions_;  // one action, and its write of the queues file, at a time

  std::thread maintenance_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

// Connect + CPING: whether a clone answers, without spending a request.
// With round_trip, the CPING's round trip when it answered.
bool Probe(const QueueConfig &queue, const CloneConfig &clone,
           Clock::duration *round_trip = nullptr);

}  // namespace ajp

#endif  // AJP_ENGINE_H
