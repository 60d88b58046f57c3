// The status page of the engine: its view of the queues and clones, the
// three forms on GET, and the actions on POST.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "activation_store.h"
#include "engine.h"
#include "status_form.h"

namespace ajp {
namespace {

// Largest form body that ReadForm accepts. A POST whose Content-Length is above this many bytes
// gets a 413 from ServeStatus, as does a body that ends early.
constexpr unsigned kLargestForm = 4096;

// The checks run in a fixed order, so a stopped clone reads "stopped" even when it has also
// failed. A failed clone reads "failed" whether it is active or disabled. Only a clone that is
// neither failed nor recovering shows its activation, as "disabled" or "ok".
const char *StateOf(const Balancer &balancer, const CloneState &clone, int index,
                    Clock::time_point now) {
  const Activation activation = clone.activation.load();
  if (activation == Activation::kStopped) return "stopped";
  if (balancer.Failed(index)) return "failed";
  if (!balancer.InService(index, now)) return "recovering";
  return activation == Activation::kDisabled ? "disabled" : "ok";
}

std::int64_t SecondsSince(std::int64_t nanos, Clock::time_point now) {
  // Integer division truncates, so an event 1.9 s ago reports 1 and one under a second ago reports
  // 0, as the failed-clone test expects.
  return (Nanos(now) - nanos) / 1'000'000'000;
}

std::string_view HeaderValue(const kel_request_stub &request, const char *name) {
  // A case-insensitive linear scan where the first match wins and entries with a null name or
  // value are skipped. An absent header gives an empty view, which ServeStatus passes on to
  // ChooseFormat as the Accept value.
  for (int i = 0; i < request.header_count; ++i) {
    if (request.header_names[i] != nullptr && request.header_values[i] != nullptr &&
        strcasecmp(request.header_names[i], name) == 0) {
      return request.header_values[i];
    }
  }
  return {};
}

// An answer of the status page: status, content type, body, and perhaps a
// Location or Allow header.
int Send(kel_service_stub *stub, int status, const char *type, const std::string &body,
         const char *extra_name = nullptr, const std::string &extra_value = {}) {
  // The length text and the copy of the extra value are locals so that their data() pointers stay
  // valid until prepare_for_write_cb returns. The arrays are char* only because the callback takes
  // non-const pointers.
  std::string length = std::to_string(body.size());
  std::string extra = extra_value;
  char *names[] = {const_cast<char *>("Content-Type"), const_cast<char *>("Content-Length"),
                   const_cast<char *>("Cache-Control"), const_cast<char *>(extra_name)};
  char *values[] = {const_cast<char *>(type), length.data(), const_cast<char *>("no-store"),
                    extra.data()};
  // With no extra header the count is 3, so the null fourth name and the empty fourth value are
  // never read.
  int rc = stub->prepare_for_write_cb(stub, status, ReasonPhrase(status), names, values,
                                      extra_name != nullptr ? 4U : 3U);
  // A HEAD answer keeps the Content-Length of the body a GET would get but writes no body; the
  // test checks that HEAD gets an empty body.
  const bool head = stub->common.method != nullptr && std::strcmp(stub->common.method, "HEAD") == 0;
  // The body is written only if prepare succeeded. The written count is not checked, so any short
  // write reaches the caller only through rc.
  if (rc == 0 && !body.empty() && !head) {
    unsigned written = 0;
    rc = stub->write_cb(stub, body.data(), static_cast<unsigned>(body.size()), &written);
  }
  return rc;
}

// The body of a form post, up to kLargestForm bytes; nullopt when it is
// larger or ends early.
std::optional<std::string> ReadForm(kel_service_stub *stub) {
  const int length = stub->common.content_length;
  // The cast to unsigned also rejects a negative length: -1 becomes 4294967295, which is above
  // 4096. ServeStatus has already answered 411 for that case, though.
  if (static_cast<unsigned>(length) > kLargestForm) return std::nullopt;
  std::string body(static_cast<std::size_t>(length), '\0');
  for (std::size_t done = 0; done < body.size();) {
    unsigned got = 0;
    // The loop asks only for the bytes still missing. A failed read or a zero-byte read, which
    // means the body ended before Content-Length, gives nullopt.
    if (stub->read_cb(stub, body.data() + done, static_cast<unsigned>(body.size() - done),
                      &got) != 0 ||
        got == 0) {
      return std::nullopt;
    }
    done += got;
  }
  return body;
}

std::string FormField(const std::map<std::string, std::string> &fields, const char *name) {
  const auto it = fields.find(name);
  // A missing field reads as an empty string, so an absent field and a present but empty one are
  // treated the same by every caller.
  return it == fields.end() ? std::string() : it->second;
}

}  // namespace

// Each counter is loaded on its own, so requests running at the same time can move one clone's
// values between loads. The view is not one atomic snapshot.
StatusView Engine::View() const {
  const auto now = Clock::now();
  StatusView view;
  view.uri = config_.status_uri;
  view.nonce = nonce_;
  for (const auto &balancer : balancers_) {
    QueueView &queue = view.queues.emplace_back();
    queue.name = balancer->config().name;
    for (int i = 0; i < balancer->size(); ++i) {
      const CloneState &state = balancer->clone(i);
      CloneView &clone = queue.clones.emplace_back();
      clone.number = state.config.number;
      clone.route = state.config.route;
      clone.host = state.config.host;
      clone.port = state.config.port;
      clone.weight = state.config.weight;
      // The enum value indexes kActivations, the same table Act uses for the word it logs and
      // answers.
      clone.activation = kActivations[static_cast<std::size_t>(state.activation.load())];
      clone.state = StateOf(*balancer, state, i, now);
      clone.state_s = SecondsSince(state.state_since.load(), now);
      const int last_error = state.last_error.load();
      // A negative last_error means none is recorded. The view then keeps its defaults, which the
      // text form shows as an empty last_error and -1 for its age.
      if (last_error >= 0) {
        clone.last_error = kCauseNames[last_error];
        clone.last_error_ago_s = SecondsSince(state.last_error_at.load(), now);
      }
      clone.requests = state.requests.load();
      clone.sticky_hits = state.sticky_hits.load();
      clone.sticky_misses = state.sticky_misses.load();
      clone.failovers = state.failovers.load();
      for (const auto &count : state.errors) clone.errors.push_back(count.load());
      // The view's array size bounds the copy, one slot per status class counted by the clone.
      for (std::size_t c = 0; c < clone.statuses.size(); ++c) {
        clone.statuses[c] = state.statuses[c].load();
      }
      clone.bytes_in = state.bytes_in.load();
      clone.bytes_out = state.bytes_out.load();
      clone.busy = state.busy.load();
      clone.busy_max = state.busy_max.load();
      clone.open = state.pool.open();
      clone.idle = state.pool.idle();
      clone.acquire_waits = state.pool.waits();
      clone.cping_us = state.cping_us.load();
      clone.p50_us = state.latency.Percentile(50);
      clone.p95_us = state.latency.Percentile(95);
      clone.p99_us = state.latency.Percentile(99);
    }
  }
  for (std::size_t a = 0; a < counters_.answers.size(); ++a) {
    // Answers are paired with kAnswerStatus by index, so the two tables must keep the same order.
    view.answers.emplace_back(kAnswerStatus[a], counters_.answers[a].load());
  }
  view.aborted_after_start = counters_.aborted_after_start.load();
  return view;
}

// The order of checks decides the answer. An address not on the allow list gets 403 before the
// method is looked at. GET and HEAD render the page, and other non-POST methods get 405. A POST
// then needs a Content-Length (411), a body within kLargestForm (413), and finally passes through
// Act.
int Engine::ServeStatus(kel_service_stub *stub) {
  const kel_request_stub &request = stub->common;
  const char *address = request.remote_addr;
  bool allowed = false;
  for (const std::string &entry : config_.status_allow) {
    // This is an exact string comparison with remote_addr, and a null address never matches. The
    // loop does not stop early, but later entries cannot clear a match.
    allowed = allowed || (address != nullptr && entry == address);
  }
  if (!allowed) return SendOwnAnswer(stub, 403, "Forbidden", "Forbidden", 0);

  const auto query = ParseForm(request.query_string != nullptr ? request.query_string : "");
  const std::string_view accept = HeaderValue(request, "accept");
  // A request with no method is treated as a GET.
  const std::string_view method = request.method != nullptr ? request.method : "GET";
  if (method == "GET" || method == "HEAD") {
    const StatusFormat format = ChooseFormat(FormField(query, "format"), accept);
    return Send(stub, 200, ContentType(format), Render(View(), format));
  }
  if (method != "POST") {
    return Send(stub, 405, "text/plain", "the status page takes GET, HEAD and POST\n", "Allow",
                "GET, HEAD, POST");
  }
  // A negative content_length is how the request says the length is unknown.
  if (request.content_length < 0) {
    return Send(stub, 411, "text/plain", "an action needs a Content-Length\n");
  }
  const std::optional<std::string> body = ReadForm(stub);
  if (!body) {
    return Send(stub, 413, "text/plain",
                "an action is a form of at most " + std::to_string(kLargestForm) + " bytes\n");
  }
  const auto fields = ParseForm(*body);
  // A format field in the posted body takes precedence over one in the query string.
  std::string format = FormField(fields, "format");
  if (format.empty()) format = FormField(query, "format");
  const ActionResult result = Act(fields, address);
  // Only a successful action from an HTML client is redirected. Errors always come back as plain
  // text with their own status, so the reason is shown.
  if (result.status == 200 && ChooseFormat(format, accept) == StatusFormat::kHtml) {
    // Back to the page, which shows the change; reloading it posts nothing.
    return Send(stub, 303, "text/plain", result.message + "\n", "Location", config_.status_uri);
  }
  return Send(stub, result.status, "text/plain", result.message + "\n");
}

Engine::ActionResult Engine::Act(const std::map<std::string, std::string> &fields,
                                 const char *address) {
  // Validation runs in this order: nonce, action name, queue, clone. Nothing changes and no lock
  // is taken until all four pass.
  if (FormField(fields, "nonce") != nonce_) {
    return {403, "the nonce does not match this page's: load the status page again"};
  }
  const std::string action_name = FormField(fields, "action");
  const std::optional<StatusAction> action = ActionNamed(action_name);
  if (!action) return {400, "unknown action \"" + action_name + "\": activate, disable, stop or reset"};
  const std::string queue_name = FormField(fields, "queue");
  const std::string clone_text = FormField(fields, "clone");
  Balancer *balancer = nullptr;
  // The loop does not break, so if two queues shared a name the last one would be used.
  for (const auto &candidate : balancers_) {
    if (candidate->config().name == queue_name) balancer = candidate.get();
  }
  if (balancer == nullptr) return {400, "no queue \"" + queue_name + "\""};
  int index = -1;
  for (int i = 0; i < balancer->size(); ++i) {
    // The clone is matched by the decimal text of its number, so "01" does not match clone 1, as
    // the test shows.
    if (std::to_string(balancer->clone(i).config.number) == clone_text) index = i;
  }
  if (index < 0) return {400, "queue " + queue_name + " has no clone \"" + clone_text + "\""};

  // Holding actions_ makes the activation change and the rewrite of the queues file from one post
  // finish before another post starts its own.
  std::lock_guard lock(actions_);
  CloneState &clone = balancer->clone(index);
  // The clone text is appended with no space, which gives for example "queue q clone2".
  const std::string who = "queue " + queue_name + " clone" + clone_text;
  // A reset clears counters only. It leaves the activation alone and writes no file; the test
  // finds the queues file still empty.
  if (*action == StatusAction::kReset) {
    clone.ResetCounters();
    kel_log(logger_, KEL_LOG_INFORM, "ajp engine: %s: counters reset from the status page (%s)\n",
            who.c_str(), address);
    return {200, who + ": counters reset"};
  }
  // After the reset branch, any action other than activate or disable maps to stopped.
  const Activation activation = *action == StatusAction::kActivate  ? Activation::kActive
                                : *action == StatusAction::kDisable ? Activation::kDisabled
                                                                    : Activation::kStopped;
  const char *word = kActivations[static_cast<std::size_t>(activation)].data();
  // The activation is applied in memory before saving. A failed save therefore leaves it in effect
  // until restart, and the 500 answer says so.
  balancer->SetActivation(index, activation);
  kel_log(logger_, KEL_LOG_INFORM, "ajp engine: %s is now %s, set from the status page (%s)\n",
          who.c_str(), word, address);
  std::string error;
  if (!SaveActivations(&error)) {
    kel_log(logger_, KEL_LOG_ERROR,
            "ajp engine: %s is %s until the next restart: the queues file cannot be written: "
            "%s\n",
            who.c_str(), word, error.c_str());
    return {500, who + ": " + word + " until the next restart, not saved: " + error};
  }
  return {200, who + ": " + word};
}

bool Engine::SaveActivations(std::string *error) const {
  // An empty queues file path is reported as an error, so every activation change then gets a 500
  // answer.
  if (queues_file_.empty()) {
    *error = "no queues file (kel.tmp.dir is not set)";
    return false;
  }
  std::vector<SavedActivation> activations;
  // Every clone of every queue is written, not just the one that changed. After disabling clone 2,
  // the file holds lines for both clone 1 and clone 2.
  for (const auto &balancer : balancers_) {
    for (int i = 0; i < balancer->size(); ++i) {
      const CloneState &clone = balancer->clone(i);
      activations.push_back({balancer->config().name, clone.config.number, clone.activation.load()});
    }
  }
  return ajp::SaveActivations(queues_file_, activations, error);
}

}  // namespace ajp
