/*
 * Formats error-log entries and hands them to a replaceable sink held in one process-wide
 * ErrorLog. impl::log_error formats the message with vformat, builds the shown line with
 * format_line, then writes it under the ErrorLog mutex, so a sink sees one entry at a time and
 * lines from several threads never interleave. set_log_sink swaps the sink under that same lock.
 * LogCapture installs its own Sink when built and reinstalls the sink it replaced when destroyed,
 * so captures nest when they end in reverse order.
 */
#include "host_log.h"

#include <unistd.h>

#include <cstdarg>
#include <ctime>

#include "host_internal.h"

namespace nsapi_host {
namespace {

class StderrSink : public LogSink {
 public:
  void write(const LogEntry &entry) override {
    std::fprintf(stderr, "%s\n", entry.line.c_str());
    // Flushed on every entry so each line shows at once.
    std::fflush(stderr);
  }
};

struct ErrorLog {
  std::mutex mutex;
  // Standard error serves until set_log_sink installs another.
  std::shared_ptr<LogSink> sink = std::make_shared<StderrSink>();
};

ErrorLog &error_log() {
  // Built on first use.
  static ErrorLog instance;
  return instance;
}

__attribute__((format(printf, 1, 0))) std::string vformat(const char *fmt, va_list args) {
  va_list copy;
  // The first vsnprintf uses up a va_list, so it works on a copy and the second pass reuses args.
  va_copy(copy, args);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  // A negative length means a formatting error; the text is then empty.
  if (length < 0) return {};
  // A length up to 511 fits in small together with its terminator, so one pass is enough.
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  // One extra byte for the terminator vsnprintf writes, removed by the resize; a 600-character
  // message uses 601 bytes and is then cut to 600.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), fmt, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// One line: trailing newlines dropped, other control characters as blanks,
// so that no text can forge a line of its own.
std::string one_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  std::string line(text);
  for (char &c : line) {
    const auto u = static_cast<unsigned char>(c);
    // Tabs stay; "first\nsecond\r\n\n" loses its trailing CR and LFs, then the inner LF turns into
    // a blank, giving "first second".
    if ((u < 0x20 && c != '\t') || u == 0x7f) c = ' ';
  }
  return line;
}

std::string timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  // strftime returns 0 when the text does not fit, which leaves an empty stamp.
  const std::size_t n = std::strftime(buffer, sizeof buffer, "[%d/%b/%Y:%H:%M:%S]", &local);
  return std::string(buffer, n);
}

const char *text_or(const char *text, const char *fallback) {
  return text != nullptr ? text : fallback;
}

std::string format_line(const LogEntry &entry, Session *sn, Request *rq) {
  std::string line = timestamp() + " " + degree_name(entry.degree) + " (" +
                     std::to_string(::getpid()) + "): ";
  // The client and request part appears only when both are given.
  if (sn != nullptr && rq != nullptr) {
    line += "for host ";
    line += text_or(impl::pblock_findval("ip", sn->client), "unknown");
    line += " trying to ";
    line += text_or(impl::pblock_findval("method", rq->reqpb), "?");
    line += ' ';
    line += text_or(impl::pblock_findval("uri", rq->reqpb), "?");
    line += ", ";
  }
  line += entry.tag.empty() ? "(no tag)" : entry.tag;
  line += " reports: ";
  line += entry.text;
  // The whole line is cleaned, so the tag and request fields cannot break it either.
  return one_line(line);
}

}  // namespace

std::string degree_name(int degree) {
  switch (degree) {
    case LOG_WARN: return "warning";
    case LOG_MISCONFIG: return "config";
    case LOG_SECURITY: return "security";
    case LOG_FAILURE: return "failure";
    case LOG_CATASTROPHE: return "catastrophe";
    case LOG_INFORM: return "info";
    default: return "degree " + std::to_string(degree);
  }
}

LogSink::~LogSink() = default;

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  // A null sink is replaced by a new stderr sink, so log.sink is never null and log_error can call
  // it without a check.
  if (sink == nullptr) sink = std::make_shared<StderrSink>();
  auto &log = error_log();
  std::lock_guard lock(log.mutex);
  // After the swap, sink holds the old one, which goes back to the caller.
  log.sink.swap(sink);
  return sink;
}

// If fopen fails, file_ stays null and write drops every entry.
FileLogSink::FileLogSink(const std::string &path) : file_(std::fopen(path.c_str(), "a")) {}

FileLogSink::~FileLogSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileLogSink::write(const LogEntry &entry) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%s\n", entry.line.c_str());
  std::fflush(file_);
}

// It has its own mutex because entries() and clear() read it outside the log lock.
class LogCapture::Sink : public LogSink {
 public:
  void write(const LogEntry &entry) override {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
  }
  mutable std::mutex mutex;
  std::vector<LogEntry> entries;
};

// sink_ is declared before previous_, so it is built first and can be passed to set_log_sink here.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(set_log_sink(sink_)) {}

// Reinstalls whatever sink was there at construction, whatever is installed now.
LogCapture::~LogCapture() { set_log_sink(previous_); }

std::vector<LogEntry> LogCapture::entries() const {
  std::lock_guard lock(sink_->mutex);
  // Returns a copy taken under the lock.
  return sink_->entries;
}

std::vector<LogRecord> LogCapture::records() const {
  std::vector<LogRecord> records;
  for (const auto &e : entries()) records.push_back({e.degree, e.tag, e.text});
  return records;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> lines;
  for (const auto &e : entries()) lines.push_back(e.line);
  return lines;
}

bool LogCapture::contains(std::string_view text) const {
  for (const auto &e : entries()) {
    // Exact match, so a trailing newline counts.
    if (e.text == text) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(sink_->mutex);
  sink_->entries.clear();
}

std::ostream &operator<<(std::ostream &os, const LogRecord &record) {
  return os << "{" << record.degree << ", \"" << record.tag << "\", \"" << record.text << "\"}";
}

namespace impl {

int log_error(int degree, const char *func, Session *sn, Request *rq, const char *fmt, ...) {
  // A null format is refused before anything is written; every other call returns 0.
  if (fmt == nullptr) return -1;
  LogEntry entry;
  entry.degree = degree;
  // A null func becomes "", which the line shows as "(no tag)".
  entry.tag = text_or(func, "");
  va_list args;
  va_start(args, fmt);
  // text keeps the message unchanged; only line is cleaned.
  entry.text = vformat(fmt, args);
  va_end(args);
  entry.line = format_line(entry, sn, rq);
  auto &log = error_log();
  // The lock stays held through the sink's write.
  std::lock_guard lock(log.mutex);
  log.sink->write(entry);
  return 0;
}

}  // namespace impl
}  // namespace nsapi_host
