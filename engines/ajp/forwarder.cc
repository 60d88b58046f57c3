/*
 * Forward serves one request. It checks the body's length and encodes the request head. It then
 * runs an Attempt on each clone the balancer picks, up to the queue's retry count plus one, and
 * turns each Outcome into a return code or into an answer of the engine's own. An Attempt gets a
 * pooled or new connection, writes the head and the first body packet, then relays the clone's
 * packets: headers and body chunks go to the client through the stub, and body requests pull more
 * bytes from the client. All buffers live in one thread-local Scratch, so requests on one thread
 * run strictly one after another through it. A request that reached a clone fails over only if it
 * is idempotent, took no body bytes from the client and sent nothing to the client.
 */
#include "forwarder.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "socket_io.h"

namespace ajp {
namespace {

// Exact, case-sensitive match against the methods HTTP defines as idempotent, so a lowercase "get"
// counts as unsafe. Forward retries a request that may have reached a clone only when this holds.
bool Idempotent(std::string_view method) {
  for (const std::string_view safe : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == safe) return true;
  }
  return false;
}

// What the request's headers say about its body: bad makes Forward answer 400, and chunked without
// a length makes it answer 411.
struct BodyInfo {
  bool chunked = false;
  bool bad = false;
  bool has_length = false;
  std::uint64_t length = 0;
};

// The body's size comes from the header text: the stub's own field is a
// 32-bit int.
BodyInfo ReadBodyInfo(const kel_request_stub &request) {
  BodyInfo info;
  bool has_length = false;
  for (int i = 0; i < request.header_count; ++i) {
    const char *name = request.header_names[i];
    const char *value = request.header_values[i];
    if (name == nullptr || value == nullptr) continue;
    // A Transfer-Encoding header of any value marks the body chunked; any Content-Length, before
    // or after it, clears the mark once the loop ends.
    if (strcasecmp(name, "transfer-encoding") == 0) info.chunked = true;
    if (strcasecmp(name, "content-length") != 0) continue;
    std::string_view text(value);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::uint64_t length = 0;
    // At most 18 digits keeps the value below 10^18, well inside 64 bits, so the accumulation
    // below cannot wrap. A value that is empty after trimming spaces is rejected.
    bool digits = !text.empty() && text.size() <= 18;
    for (const char c : text) {
      digits = digits && c >= '0' && c <= '9';
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A repeated Content-Length must repeat the same number: "5" then "5" passes, "5" then "6"
    // sets bad. Surrounding spaces are trimmed first, so "  42 " reads as 42.
    if (!digits || (has_length && length != info.length)) info.bad = true;
    info.length = length;
    has_length = true;
  }
  // A length wins over Transfer-Encoding, so such a request is forwarded with its Content-Length
  // and not refused with 411.
  if (has_length) info.chunked = false;
  info.has_length = has_length;
  return info;
}

// Response headers as the plug-in takes them: one value per name, so
// repeated fields other than Set-Cookie are joined. Names and values point
// into the clone's packet (its strings end in a NUL) or the codec's table;
// only joined values are copied.
class ResponseHeaders {
 public:
  void Clear() {
    names_.clear();
    values_.clear();
    joined_.clear();
  }
  // A Set-Cookie name always gets its own entry. Any other name already present, compared
  // case-insensitively and by full length, has the new value joined onto its earlier one.
  void Add(std::string_view name, std::string_view value) {
    const bool repeatable = strncasecmp(name.data(), "Set-Cookie", name.size()) == 0 &&
                            (name.size() == 10 || name.size() == 11);
    if (!repeatable) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (std::strlen(names_[i]) == name.size() &&
            strncasecmp(names_[i], name.data(), name.size()) == 0) {
          // The deque keeps earlier strings at their addresses when more are added, so pointers
          // already stored in values_ stay valid. With "a" then "b" the value becomes "a, b"; a
          // third "c" makes another copy, "a, b, c".
          std::string &joined = joined_.emplace_back(values_[i]);
          joined.append(", ").append(value);
          values_[i] = joined.data();
          return;
        }
      }
    }
    names_.push_back(Text(name));
    values_.push_back(Text(value));
  }
  // Relay calls this in the same step as the Adds, before the reader takes another packet, so
  // pointers into the current packet are still in place.
  int Send(kel_service_stub *stub, int status, const char *reason) {
    return stub->prepare_for_write_cb(stub, status, reason, names_.data(), values_.data(),
                                      static_cast<unsigned>(names_.size()));
  }
  // The text of a decoded string, which a NUL follows.
  static char *Text(std::string_view view) {
    // An empty view may not point at a NUL-terminated string, so it becomes the literal ""
    // instead.
    return const_cast<char *>(view.empty() ? "" : view.data());
  }

 private:
  // Parallel arrays: entry i of names_ pairs with entry i of values_, which is the layout the
  // plug-in's callback takes.
  std::vector<char *> names_, values_;
  std::deque<std::string> joined_;
};

// Body bytes gathered for one write to the client: the clone's chunks that
// have already arrived together go out together.
inline constexpr std::size_t kGather = 64 * 1024;

// What a request needs beyond its stack, kept per thread: once a thread
// has served a request, the next allocates nothing for its packets.
struct Scratch {
  std::vector<std::uint8_t> packets;  // one packet to the clone, then the reader's storage
  std::vector<std::uint8_t> gathered;
  Bytes head;
  Message message;
  ResponseHeaders headers;
  // One flag per clone of the queue, reset by Forward for each request.
  std::vector<bool> tried;
};

// The packets vector only grows. Its first packet_size bytes hold the outgoing packet, and the
// rest is at least max(2 * packet_size, kGather) bytes for the reader. With packet_size 8192 that
// is 8192 + 65536 = 73728 bytes. A smaller packet size later reuses the larger vector.
Scratch &ThreadScratch(std::size_t packet_size) {
  thread_local Scratch scratch;
  const std::size_t want = packet_size + std::max(2 * packet_size, kGather);
  if (scratch.packets.size() < want) scratch.packets.resize(want);
  // Reserved once, so Gather's inserts up to kGather bytes do not reallocate during a request.
  if (scratch.gathered.capacity() < kGather) scratch.gathered.reserve(kGather);
  return scratch;
}

enum class Outcome {
  kDone,          // answered (or the client went away): stop
  kNothingSent,   // nothing reached the clone: any request may go elsewhere
  kNoAnswer,      // the request may have run: elsewhere only when safe
  kReplyTimeout,  // 504
  kBadReply,      // 502, never retried
  kPoolFull,      // try another clone
};

// One try of one request on one clone. Forward builds it per try, sets remaining before Run, and
// reads body_read, client_started and incomplete() afterwards.
class Attempt {
 public:
  Attempt(const ForwardContext &context, kel_service_stub *stub, int clone, Scratch &scratch,
          std::size_t packet_size)
      : context_(context),
        stub_(stub),
        clone_(clone),
        state_(context.balancer.clone(clone)),
        queue_(context.balancer.config()),
        scratch_(scratch),
        buffer_(scratch.packets),
        packet_size_(packet_size) {}

  bool body_read = false;       // bytes were taken from the client
  bool client_started = false;  // the status line went to the client
  std::uint64_t remaining = 0;  // body bytes still to send

  // Requests are counted and the clone marked busy only after Open holds a connection. Open pings
  // a pooled connection only when careful is set and it sat idle longer than the ping interval.
  Outcome Run(const Bytes &head, bool careful) {
    Outcome outcome = Outcome::kDone;
    if (!Open(careful, outcome)) return outcome;
    state_.requests.fetch_add(1, std::memory_order_relaxed);
    state_.BeginBusy();
    // A scope guard, so EndBusy runs on each return below and pairs with the BeginBusy above.
    const struct Busy {
      CloneState &state;
      ~Busy() { state.EndBusy(); }
    } busy{state_};
    // Latency is measured from the head's write to EndResponse, so acquire and connect time are
    // left out.
    started_ = Clock::now();
    if (WriteAll(connection_.fd, head.data(), head.size(), SendTimeout()) != Io::kOk) {
      return Lost(Cause::kSend, Outcome::kNoAnswer);
    }
    // The first body packet follows the head without waiting for the clone to ask; later ones go
    // when a GetBodyChunk arrives. A short client body ends with kDone and the attempt marked
    // incomplete; a failed write to the clone ends with kNoAnswer.
    if (remaining > 0 && !SendBody(static_cast<int>(packet_size_ - kBodyOverhead))) {
      return send_failed_ ? Outcome::kNoAnswer : Outcome::kDone;
    }
    return Relay();
  }

 private:
  int SendTimeout() const { return queue_.Number(Field::kSendTimeoutMs); }
  int ReplyTimeout() const {
    const int timeout = queue_.Number(Field::kReplyTimeoutMs);
    // A configured 0 is passed on as -1, both to SetReadWait and to the reader.
    return timeout == 0 ? -1 : timeout;
  }
  void Count(Cause cause) { state_.CountError(cause, Clock::now()); }
  // Logs only when Fail reports that this failure took the clone out of service. The cause's value
  // indexes kCauseNames for the message.
  void TakeOut(Cause cause) {
    if (context_.balancer.Fail(clone_)) {
      kel_log(context_.logger, KEL_LOG_WARNING,
              "ajp engine: queue %s clone%d (%s:%d) out of service: %s\n", queue_.name.c_str(),
              state_.config.number, state_.config.host.c_str(), state_.config.port,
              kCauseNames[static_cast<std::size_t>(cause)]);
    }
  }

  // A pooled connection that passes the checks, or a new one.
  bool Open(bool careful, Outcome &outcome) {
    const int ping_idle_s = queue_.Number(Field::kPingIdleS);
    // A pooled connection that fails its checks is discarded together with every idle one, and
    // Acquire is asked again. The loop ends with a checked pooled connection, a free slot for a
    // new one, or kFull.
    for (;;) {
      const ConnPool::Got got =
          state_.pool.Acquire(queue_.Number(Field::kAcquireTimeoutMs), connection_);
      if (got == ConnPool::Got::kFull) {
        outcome = Outcome::kPoolFull;
        return false;
      }
      if (got == ConnPool::Got::kSlot) break;
      // With ping_idle_s 30, a connection idle 31 s is pinged before a careful request, and one
      // idle 10 s is not. A request that is not careful only gets the IsAlive check.
      const bool idle_long =
          Clock::now() - connection_.idle_since > std::chrono::seconds(ping_idle_s);
      if (IsAlive(connection_.fd) && (!careful || !idle_long || Ping())) return true;
      // Closed while idle: its siblings probably were too.
      state_.pool.Discard(connection_);
      state_.pool.CloseIdle();
    }
    Io why = Io::kError;
    connection_.fd = Connect(state_.config.host, state_.config.port,
                             queue_.Number(Field::kConnectTimeoutMs), &why);
    // A new socket gets the reply timeout as its read wait. If that cannot be set, the socket is
    // closed and handled like a failed connect.
    if (connection_.fd >= 0 && !SetReadWait(connection_.fd, ReplyTimeout())) {
      CloseSocket(connection_.fd);
      connection_.fd = -1;
    }
    // Nothing was written yet, so kNothingSent lets Forward try any other clone whatever the
    // method.
    if (connection_.fd < 0) {
      state_.pool.Discard(connection_);
      Count(Cause::kConnect);
      TakeOut(Cause::kConnect);
      outcome = Outcome::kNothingSent;
      return false;
    }
    return true;
  }

  // The round trip is recorded only on success; a failed ping makes Open drop the connection and
  // ask the pool again.
  bool Ping() {
    const auto sent = Clock::now();
    if (Cping(connection_.fd, queue_.Number(Field::kPingTimeoutMs)) != Io::kOk) return false;
    state_.CountCping(Clock::now() - sent);
    return true;
  }

  // The connection failed: closed, counted and (unless a reused one went
  // stale before any answer) the clone taken out.
  Outcome Lost(Cause cause, Outcome outcome) {
    const bool reused = connection_.reused;
    state_.pool.Discard(connection_);
    Count(cause);
    if (!reused || answered_) TakeOut(cause);
    if (!reused) return outcome;
    // The idle siblings of a stale reused connection are closed too, as Open does, so the next
    // acquire does not hand out another stale one.
    state_.pool.CloseIdle();
    return outcome;
  }

  // Up to `limit` bytes of the client's body in one packet.
  bool SendBody(int limit) {
    // size is min(remaining, limit): with a limit of 8000, a remaining 10000 goes as 8000, then
    // 2000. Once remaining is 0, an empty body packet is still encoded and sent.
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(remaining, static_cast<std::uint64_t>(limit)));
    // Body bytes are read straight into the buffer, leaving kBodyOverhead bytes in front of them
    // for the encoder.
    std::uint8_t *data = buffer_.data() + kBodyOverhead;
    unsigned got = 0;
    if (size > 0) {
      body_read = true;
      const int rc = stub_->read_cb(stub_, reinterpret_cast<char *>(data),
                                    static_cast<unsigned>(size), &got);
      // A failed read or a short one both mean the client cannot supply the promised bytes.
      if (rc != 0 || got != size) {
        // The client's body ended early: the clone cannot finish.
        Count(Cause::kClient);
        state_.pool.Discard(connection_);
        // client_gone_ makes incomplete() true, so Forward returns 1 and does not retry, since the
        // body can't be read again.
        client_gone_ = true;
        return false;
      }
      remaining -= size;
    }
    const std::size_t packet = EncodeBodyPacket({data, size}, buffer_.data());
    if (WriteAll(connection_.fd, buffer_.data(), packet, SendTimeout()) != Io::kOk) {
      // Lost's outcome is dropped here; send_failed_ tells Run and Relay which of the two failures
      // happened.
      Lost(Cause::kSend, Outcome::kNoAnswer);
      send_failed_ = true;
      return false;
    }
    // bytes_in counts only client body bytes that reached the clone.
    state_.bytes_in.fetch_add(size, std::memory_order_relaxed);
    return true;
  }

  // Reads the clone's packets until EndResponse or a failure. The reader's storage is the part of
  // buffer_ past the outgoing packet, so body packets for GetBodyChunk can be built in front while
  // the reader still holds later packets.
  Outcome Relay() {
    bool forbidden = false;
    Message &message = scratch_.message;
    PacketReader reader(buffer_.data() + packet_size_, buffer_.size() - packet_size_, true);
    for (;;) {
      const std::uint8_t *payload = nullptr;
      std::size_t length = 0;
      const Io io = reader.Next(connection_.fd, packet_size_, ReplyTimeout(), &payload, &length);
      const bool decoded = io == Io::kOk && DecodeMessage({payload, length}, message);
      // Gathered body bytes go out before anything else happens; the
      // reader only waits once they are out.
      if ((!decoded || message.type != kSendBodyChunk) && !Flush()) return ClientGone();
      // A read error is handled as a protocol fault, a timeout as a reply timeout (504), and any
      // other failure as a dropped connection, which may be retried.
      if (io == Io::kError) return Protocol();
      if (io == Io::kTimeout) return TimedOut();
      if (io != Io::kOk) return Dropped();
      if (!decoded) return Protocol();
      // From here on Lost takes the clone out even for a reused connection, since the clone did
      // answer.
      answered_ = true;
      switch (message.type) {
        case kGetBodyChunk:
          // The clone's request is capped at the body room of one packet.
          if (!SendBody(std::min(message.requested,
                                 static_cast<int>(packet_size_ - kBodyOverhead)))) {
            // A failed write to the clone becomes 502 if nothing reached the client yet; a short
            // client body ends with kDone.
            return send_failed_ ? Finish(Outcome::kBadReply) : Outcome::kDone;
          }
          break;
        case kSendHeaders: {
          // A second SendHeaders is a protocol error, because the first status line already went
          // to the client.
          if (client_started) return Protocol();
          ResponseHeaders &headers = scratch_.headers;
          headers.Clear();
          for (const Header &h : message.headers) headers.Add(h.name, h.value);
          // Remembered for EndResponse, where a 403 that closes the connection is logged as a
          // likely secret mismatch.
          forbidden = message.status == 403;
          const char *reason = ResponseHeaders::Text(message.reason);
          // An empty or all-digit reason is replaced: status 404 with reason "404" goes out as
          // "Not Found".
          if (message.reason.empty() ||
              std::all_of(message.reason.begin(), message.reason.end(),
                          [](char c) { return c >= '0' && c <= '9'; })) {
            reason = ReasonPhrase(message.status);
          }
          client_started = true;
          state_.CountStatus(message.status);
          if (headers.Send(stub_, message.status, reason) != 0) return ClientGone();
          break;
        }
        case kSendBodyChunk:
          if (!client_started) return Protocol();
          // Whether another packet is already buffered tells Gather it can hold this chunk and
          // write it with the next one.
          if (!Gather(message.chunk, reader.HasPacket())) return ClientGone();
          break;
        case kEndResponse:
          if (!client_started) return Protocol();
          if (forbidden && !message.reuse) WrongSecret();
          state_.latency.Add(std::chrono::duration_cast<std::chrono::microseconds>(
                                 Clock::now() - started_)
                                 .count());
          // The connection returns to the pool only when the clone offers reuse, the whole client
          // body was sent and the reader holds no unread bytes. Otherwise leftover bytes would be
          // read as part of the next request's answer.
          if (message.reuse && remaining == 0 && reader.Drained()) {
            state_.pool.Release(connection_);
          } else {
            state_.pool.Discard(connection_);
          }
          return Outcome::kDone;
        default:
          return Protocol();
      }
    }
  }

  // A body chunk for the client: kept while more of the answer has already
  // arrived (up to kGather bytes), written when the next packet is still
  // on its way. False when the client went away.
  bool Gather(std::span<const std::uint8_t> chunk, bool more_here) {
    std::vector<std::uint8_t> &gathered = scratch_.gathered;
    // Example: with 60000 bytes gathered, a chunk of 8000 makes 68000, over kGather (65536). The
    // 60000 bytes go first, and the 8000 start a new batch.
    if (gathered.size() + chunk.size() > kGather && !Flush()) return false;
    // A chunk of kGather or more skips the buffer. The check above has already emptied gathered in
    // that case, so the order of bytes holds.
    if (chunk.size() >= kGather) return Write(chunk);
    gathered.insert(gathered.end(), chunk.begin(), chunk.end());
    // Without a buffered packet, nothing more is ready yet, so the bytes go now instead of waiting
    // on the clone.
    return more_here || Flush();
  }
  bool Flush() {
    std::vector<std::uint8_t> &gathered = scratch_.gathered;
    const bool written = Write(gathered);
    // Cleared even when the write fails, so nothing stale is written later.
    gathered.clear();
    return written;
  }
  // An empty span returns true without calling write_cb; bytes_out counts only successful writes.
  bool Write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    unsigned written = 0;
    if (stub_->write_cb(stub_, reinterpret_cast<const char *>(bytes.data()),
                        static_cast<unsigned>(bytes.size()), &written) != 0) {
      return false;
    }
    state_.bytes_out.fetch_add(bytes.size(), std::memory_order_relaxed);
    return true;
  }

  // Before the status line, before_answer lets Forward send an answer of its own. After it, no
  // other answer can follow, so the cut is counted and logged, and kDone is returned with the
  // attempt incomplete.
  Outcome Finish(Outcome before_answer) {
    if (!client_started) return before_answer;
    incomplete_ = true;
    context_.counters.aborted_after_start.fetch_add(1, std::memory_order_relaxed);
    kel_log(context_.logger, KEL_LOG_WARNING,
            "ajp engine: queue %s clone%d: the response to %s %s was cut after it started\n",
            queue_.name.c_str(), state_.config.number, stub_->common.method,
            stub_->common.req_uri);
    return Outcome::kDone;
  }
  // A malformed or unexpected packet discards the connection and may take the clone out; kBadReply
  // is never retried.
  Outcome Protocol() {
    state_.pool.Discard(connection_);
    Count(Cause::kProtocol);
    TakeOut(Cause::kProtocol);
    return Finish(Outcome::kBadReply);
  }
  // End of stream: kNoAnswer if nothing reached the client yet, which Forward may retry for a safe
  // request.
  Outcome Dropped() { return Finish(Lost(Cause::kEof, Outcome::kNoAnswer)); }
  Outcome TimedOut() {
    state_.pool.Discard(connection_);
    Count(Cause::kReplyTimeout);
    // True only when this timeout takes the clone out; the message gives the configured limit.
    if (context_.balancer.ReplyTimeout(clone_)) {
      kel_log(context_.logger, KEL_LOG_WARNING,
              "ajp engine: queue %s clone%d (%s:%d) out of service: %d reply timeouts\n",
              queue_.name.c_str(), state_.config.number, state_.config.host.c_str(),
              state_.config.port, queue_.Number(Field::kMaxReplyTimeouts));
    }
    return Finish(Outcome::kReplyTimeout);
  }
  // The client failed mid-answer: the connection can't be reused with unread or unsent bytes, and
  // kDone stops Forward from trying elsewhere.
  Outcome ClientGone() {
    incomplete_ = true;
    Count(Cause::kClient);
    state_.pool.Discard(connection_);
    return Outcome::kDone;
  }
  void WrongSecret() {
    kel_log(context_.logger, KEL_LOG_ERROR,
            "ajp engine: queue %s clone%d (%s:%d) answered 403 and closed the connection: "
            "the AJP secret ([kel.srvgrp.%s.secret]) does not match the "
            "connector's, or a request attribute is not allowed\n",
            queue_.name.c_str(), state_.config.number, state_.config.host.c_str(),
            state_.config.port, queue_.name.c_str());
  }

 public:
  // The client did not get a whole answer: it went away, or the answer was
  // cut after it started.
  bool incomplete() const { return incomplete_ || client_gone_; }

 private:
  // References into Forward's context and the balancer's state; an Attempt lives only within one
  // pass of Forward's loop.
  const ForwardContext &context_;
  kel_service_stub *stub_;
  int clone_;
  CloneState &state_;
  const QueueConfig &queue_;
  Scratch &scratch_;
  // One packet to the clone, then the storage of the reader of its answer.
  std::vector<std::uint8_t> &buffer_;
  const std::size_t packet_size_;
  // Filled by Open, from the pool or from Connect; a failed connect leaves fd at -1 before the
  // slot is discarded.
  Connection connection_;
  Clock::time_point started_{};
  // Set on the first decoded packet; it decides whether Lost blames the clone.
  bool answered_ = false;
  bool client_gone_ = false;
  bool send_failed_ = false;
  bool incomplete_ = false;
};

// Counts the answer by kind, sends it with the status from kAnswerStatus, and adds Retry-After of
// the refresh interval only for 503. Returns 0 whatever SendOwnAnswer returns.
int Own(const ForwardContext &context, kel_service_stub *stub, Answer answer,
        const char *text) {
  context.counters.answers[static_cast<std::size_t>(answer)].fetch_add(1);
  const int status = kAnswerStatus[static_cast<std::size_t>(answer)];
  SendOwnAnswer(stub, status, ReasonPhrase(status), text,
                answer == Answer::k503 ? context.retry_after_s : 0);
  return 0;
}

}  // namespace

// Statuses not listed get the generic phrase "Status".
const char *ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// The text gets a trailing newline: "Bad Gateway" becomes a 12-byte body with Content-Length "12".
// Retry-After is always third in the arrays, and a count of 2 leaves it out when retry_after_s is
// 0 or less.
int SendOwnAnswer(kel_service_stub *stub, int status, const char *reason, const char *text,
                  int retry_after_s) {
  const std::string body = std::string(text) + "\n";
  std::string length = std::to_string(body.size());
  std::string retry = std::to_string(retry_after_s);
  char *names[] = {const_cast<char *>("Content-Type"), const_cast<char *>("Content-Length"),
                   const_cast<char *>("Retry-After")};
  char *values[] = {const_cast<char *>("text/plain"), length.data(), retry.data()};
  const int rc = stub->prepare_for_write_cb(stub, status, reason, names, values,
                                            retry_after_s > 0 ? 3U : 2U);
  if (rc != 0) return rc;
  unsigned written = 0;
  return stub->write_cb(stub, body.data(), static_cast<unsigned>(body.size()), &written);
}

int Forward(const ForwardContext &context, kel_service_stub *stub) {
  Balancer &balancer = context.balancer;
  const QueueConfig &queue = balancer.config();
  const kel_request_stub &request = stub->common;
  const BodyInfo body = ReadBodyInfo(request);
  // These checks run before any clone is picked, so a refused body costs no connection.
  if (body.bad) return Own(context, stub, Answer::k400, "Bad Request: unusable Content-Length");
  if (body.chunked) {
    return Own(context, stub, Answer::k411, "Length Required: a body needs a Content-Length");
  }
  // A missing method is treated as GET, which makes the request idempotent.
  const std::string_view method = request.method != nullptr ? request.method : "GET";
  const bool safe = Idempotent(method);
  const std::size_t packet_size = static_cast<std::size_t>(queue.Number(Field::kPacketSize));
  Scratch &scratch = ThreadScratch(packet_size);
  Bytes &head = scratch.head;
  // Cleared so that bytes left by an earlier request on this thread cannot reach this client.
  scratch.gathered.clear();
  const bool forward_credential = queue.Number(Field::kForwardCredential) != 0;
  // The credential ends at its first NUL or at cred_buf_len, whichever comes first. It is empty
  // unless forwarding is configured and the stub has one.
  const std::string_view credential =
      forward_credential && stub->cred_buf != nullptr && stub->cred_buf_len > 0
          ? std::string_view(stub->cred_buf,
                             strnlen(stub->cred_buf, static_cast<std::size_t>(stub->cred_buf_len)))
          : std::string_view();

  std::vector<bool> &tried = scratch.tried;
  // tried keeps Choose from picking the same clone twice for one request.
  tried.assign(static_cast<std::size_t>(balancer.size()), false);
  // Example: 3 clones with retries set to 5 or to a negative value gives Retries() 2, so 3
  // attempts.
  int attempts = queue.Retries() + 1;
  bool pool_full = false;
  while (attempts-- > 0) {
    const Balancer::Pick pick = balancer.Choose(request, tried, Clock::now());
    // A refusal ends the request at once with 503. No clone left (clone < 0) leaves the loop for
    // the final 503.
    if (pick.refused) {
      return Own(context, stub, Answer::k503,
                 "Service Unavailable: the session's server is out of service");
    }
    if (pick.clone < 0) break;
    tried[static_cast<std::size_t>(pick.clone)] = true;
    CloneState &state = balancer.clone(pick.clone);
    // The head is encoded again for each clone because the route in the extras belongs to that
    // clone.
    const ForwardExtras extras{
        state.config.route, queue.Text(Field::kSecret),
        forward_credential ? std::string_view(queue.Text(Field::kCredentialAttr))
                           : std::string_view(),
        credential, !body.has_length};
    const std::size_t size = EncodeForwardRequest(request, extras, head);
    // All clones of a queue share one packet size, so an oversized head gets 431 without trying
    // another.
    if (size > packet_size) {
      kel_log(context.logger, KEL_LOG_WARNING,
              "ajp engine: queue %s: a request head of %zu bytes does not fit the AJP packet "
              "of %zu bytes: raise [kel.srvgrp.%s.packet_size] here and packetSize on the "
              "Tomcat connector\n",
              queue.name.c_str(), size, packet_size, queue.name.c_str());
      return Own(context, stub, Answer::k431, "Request Header Fields Too Large");
    }
    Attempt attempt(context, stub, pick.clone, scratch, packet_size);
    attempt.remaining = body.length;
    // A request is careful when its method is not idempotent or it has a body, so a long-idle
    // pooled connection is pinged first.
    const Outcome outcome = attempt.Run(head, !safe || body.length > 0);
    switch (outcome) {
      case Outcome::kDone:
        return attempt.incomplete() ? 1 : 0;
      case Outcome::kPoolFull:
        pool_full = true;
        // The clone stays marked as tried, so Choose skips it, while the attempt count is
        // restored.
        ++attempts;  // nothing was tried there
        continue;
      case Outcome::kNothingSent:
        break;
      case Outcome::kNoAnswer:
        // A request that may have run is retried only if it is idempotent, took no body bytes from
        // the client and sent nothing to the client; otherwise the answer is 502.
        if (!safe || attempt.body_read || attempt.client_started) {
          return Own(context, stub, Answer::k502, "Bad Gateway");
        }
        break;
      case Outcome::kReplyTimeout:
        return Own(context, stub, Answer::k504, "Gateway Timeout");
      case Outcome::kBadReply:
        return Own(context, stub, Answer::k502, "Bad Gateway");
    }
    // The failed clone's failover counter and the log only change when another attempt follows.
    if (attempts > 0) {
      state.failovers.fetch_add(1, std::memory_order_relaxed);
      kel_log(context.logger, KEL_LOG_WARNING,
              "ajp engine: queue %s: %s %s failed on clone%d before any answer; trying "
              "another clone\n",
              queue.name.c_str(), request.method, request.req_uri, state.config.number);
    }
  }
  // The reason says whether some clone's pool was full or no clone was left in service.
  return Own(context, stub, Answer::k503,
             pool_full ? "Service Unavailable: every connection is busy"
                       : "Service Unavailable: no server in service");
}

}  // namespace ajp
