// The usual faults as plain functions over process-wide settings: a table
// entry cannot carry state of its own.
#include "host_faults.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

#include "host_connection.h"
#include "host_internal.h"

namespace nsapi_host {
namespace {

struct Settings {
  std::atomic<bool> active{false};
  std::atomic<int> calls{0};
  std::atomic<int> start_response_result{REQ_NOACTION};
  std::atomic<int> write_max_bytes{0};
  std::atomic<long> write_budget{0};
  std::atomic<long> input_budget{0};
  std::atomic<int> calloc_successes{0};
  std::string write_error;  // set while no request runs
};

Settings g;

int refused_start_response(Session *, Request *) {
  ++g.calls;
  return g.start_response_result.load();
}

int failing_write(SYS_NETFD, const void *, int) {
  ++g.calls;
  set_last_error(g.write_error);
  return IO_ERROR;
}

int short_write(SYS_NETFD sd, const void *buf, int size) {
  ++g.calls;
  return impl::net_write(sd, buf, std::min(size, g.write_max_bytes.load()));
}

int budget_write(SYS_NETFD sd, const void *buf, int size) {
  ++g.calls;
  const long allowed = std::min<long>(size, g.write_budget.load());
  if (size > 0 && allowed <= 0) {
    set_last_error(g.write_error);
    return IO_ERROR;
  }
  const int written = impl::net_write(sd, buf, static_cast<int>(allowed));
  if (written > 0) g.write_budget -= written;
  return written;
}

// The end of the input, as a real server tells it: IO_EOF, pos and cursize
// left alone.
int ended_input(netbuf *, int) {
  ++g.calls;
  set_last_error("end of input");
  return IO_EOF;
}

int budget_input(netbuf *buf, int advance) {
  ++g.calls;
  if (buf != nullptr && buf->pos < buf->cursize) return impl::netbuf_next(buf, advance);
  if (g.input_budget.load() <= 0) return ended_input(buf, advance);
  const int pos = buf != nullptr ? buf->pos : 0;
  const int cursize = buf != nullptr ? buf->cursize : 0;
  const int byte = impl::netbuf_next(buf, advance);
  // No refill: an error, or the end (pos and cursize left alone).
  if (byte == IO_ERROR || (byte == IO_EOF && buf->pos == pos && buf->cursize == cursize))
    return byte;
  // Keep only what the budget allows of the refill.
  buf->cursize = static_cast<int>(std::min<long>(buf->cursize, g.input_budget.load()));
  g.input_budget -= buf->cursize;
  return byte;
}

void *failing_calloc(int size) {
  ++g.calls;
  if (g.calloc_successes.fetch_sub(1) > 0) return impl::system_calloc(size);
  return nullptr;
}

char *null_lookup(Session *, int) {
  ++g.calls;
  return nullptr;
}

char *null_translate(char *, Session *) {
  ++g.calls;
  return nullptr;
}

}  // namespace

struct Faults::Saved {
  std::vector<std::function<void()>> undo;

  // The slot of the table in force (a test may have swapped the table).
  template <typename Fn>
  void replace(Fn nsapi_dispatch_t::*entry, Fn fault) {
    Fn &slot = __nsapi30_table->*entry;
    undo.push_back([&slot, saved = slot] { slot = saved; });
    slot = fault;
  }
};

Faults::Faults() {
  if (g.active.exchange(true)) throw std::logic_error("another nsapi_host::Faults is active");
  saved_ = std::make_unique<Saved>();
  g.calls = 0;
}

Faults::~Faults() {
  // Latest first, so an entry replaced twice gets its first value back.
  for (auto it = saved_->undo.rbegin(); it != saved_->undo.rend(); ++it) (*it)();
  g.active = false;
}

void Faults::refuse_start_response(int result) {
  g.start_response_result = result;
  saved_->replace(&nsapi_dispatch_t::f_http_start_response, refused_start_response);
}

void Faults::fail_net_write(const std::string &error) {
  g.write_error = error;
  saved_->replace(&nsapi_dispatch_t::f_net_write, failing_write);
}

void Faults::short_net_write(int max_bytes) {
  g.write_max_bytes = std::max(max_bytes, 1);
  saved_->replace(&nsapi_dispatch_t::f_net_write, short_write);
}

void Faults::fail_net_write_after(int bytes, const std::string &error) {
  g.write_error = error;
  g.write_budget = bytes;
  saved_->replace(&nsapi_dispatch_t::f_net_write, budget_write);
}

void Faults::end_input() { saved_->replace(&nsapi_dispatch_t::f_netbuf_next, ended_input); }

void Faults::end_input_after(int bytes) {
  g.input_budget = bytes;
  saved_->replace(&nsapi_dispatch_t::f_netbuf_next, budget_input);
}

void Faults::fail_calloc(int successes) {
  g.calloc_successes = successes;
  saved_->replace(&nsapi_dispatch_t::f_system_calloc, failing_calloc);
}

void Faults::null_dns_lookup() { saved_->replace(&nsapi_dispatch_t::f_session_dns_lookup, null_lookup); }

void Faults::null_translate_uri() {
  saved_->replace(&nsapi_dispatch_t::f_servact_translate_uri, null_translate);
}

int Faults::calls() const { return g.calls.load(); }

}  // namespace nsapi_host
