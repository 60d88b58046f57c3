// The server's error log. log_error formats one entry per call; the entry
// goes, under one lock, to the installed sink: standard error by default, a
// file for the runnable host, a LogCapture in tests.
//
// Line format (one line, control characters of the message shown as blanks,
// trailing newlines dropped):
//   [12/Dec/2026:13:49:38] failure (4711): [plx error] reports: text
//   [12/Dec/2026:13:49:38] info (4711): for host 10.0.0.7 trying to GET /a, [plx trace] reports: text
// The second form when the call names a session and a request.
#ifndef NSAPI_HOST_LOG_H
#define NSAPI_HOST_LOG_H

#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host_api.h"

namespace nsapi_host {

// What a caller asked for, for exact assertions.
struct LogRecord {
  int degree = 0;
  std::string tag;
  std::string text;
  bool operator==(const LogRecord &) const = default;
};

struct LogEntry {
  int degree = 0;
  std::string tag;   // the func argument; "" when null
  std::string text;  // the formatted message, exactly
  std::string line;  // the line as written to the log, without newline
};

// "warning", "config", "security", "failure", "catastrophe", "info", or
// "degree N" for another value.
NSHOST_API std::string degree_name(int degree);

class NSHOST_API LogSink {
 public:
  virtual ~LogSink();
  // Called under the log's lock, one entry at a time.
  virtual void write(const LogEntry &entry) = 0;
};

// Installs sink (null: standard error) and returns the one it replaces.
NSHOST_API std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

// Appends lines to a file, flushing each.
class NSHOST_API FileLogSink : public LogSink {
 public:
  // Opens path for appending; check is_open().
  explicit FileLogSink(const std::string &path);
  ~FileLogSink() override;
  FileLogSink(const FileLogSink &) = delete;
  FileLogSink &operator=(const FileLogSink &) = delete;
  bool is_open() const { return file_ != nullptr; }
  void write(const LogEntry &entry) override;

 private:
  std::FILE *file_;
};

// Collects every entry while it lives (it is the installed sink; the one
// before comes back when it ends). Thread-safe.
class NSHOST_API LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<LogEntry> entries() const;
  std::vector<LogRecord> records() const;
  std::vector<std::string> lines() const;
  // Entries whose text equals text exactly.
  bool contains(std::string_view text) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<LogSink> previous_;
};

NSHOST_API std::ostream &operator<<(std::ostream &os, const LogRecord &record);

}  // namespace nsapi_host

#endif  // NSAPI_HOST_LOG_H
