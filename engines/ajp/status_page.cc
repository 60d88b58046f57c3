/*
 * Renders a StatusView as key=value text, as JSON or as an HTML page, all driven by one ordered
 * table of clone fields. Each StatusField holds a key, an HTML group and heading, a Display style,
 * and a getter that turns a CloneView into a Cell holding either a number or a text. RenderText
 * and RenderJson write each Cell raw, and JSON nests keys that share a prefix before the first
 * dot. RenderHtml formats each Cell through Shown and escapes it through Html. ChooseFormat picks
 * the form from the request, ContentType names its media type, and Render dispatches to the
 * matching renderer.
 */
#include "status_page.h"

#include <cinttypes>
#include <cstdio>

#include "balancer.h"

namespace ajp {
namespace {

// How a value reads on the HTML page; text and JSON give it raw.
enum class Display { kPlain, kSeconds, kBytes, kMicros, kState };

// A value as a getter returns it: when number is set, n holds it and text is unused; otherwise
// text holds it.
struct Cell {
  bool number = true;
  std::int64_t n = 0;  // counters stay far below 2^63
  std::string text;
};

Cell Num(std::int64_t n) { return {true, n, {}}; }
// Unsigned counters are cast to signed, so the renderers need only one integer type.
Cell Num(std::uint64_t n) { return {true, static_cast<std::int64_t>(n), {}}; }
Cell Text(std::string text) { return {false, 0, std::move(text)}; }

// One clone field: its key (the suffix after "queue.<q>.clone<n>." in the
// text form; a dot nests it in JSON), the group and heading on the HTML
// page, and how it is read from the view (index: the cause or class).
struct StatusField {
  const char *key;
  const char *group;
  const char *heading;
  Display display;
  // index lets one getter serve several rows: it picks the status class or the cause for the
  // generated rows and is 0 for the rest.
  Cell (*get)(const CloneView &clone, std::size_t index);
  std::size_t index = 0;
};

// Row order here is the order in all three forms. Rows of one HTML group, and JSON keys with one
// dotted prefix, must stay next to each other, because both renderers start a new group row or
// object whenever the group or prefix changes.
std::vector<StatusField> MakeStatusFields() {
  std::vector<StatusField> f = {
      {"route", "Backend", "route", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Text(c.route); }},
      {"state", "Backend", "state", Display::kState,
       [](const CloneView &c, std::size_t) { return Text(c.state); }},
      {"state_s", "Backend", "time in state", Display::kSeconds,
       [](const CloneView &c, std::size_t) { return Num(c.state_s); }},
      {"activation", "Backend", "activation", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Text(c.activation); }},
      {"host", "Backend", "host", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Text(c.host); }},
      {"port", "Backend", "port", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(std::int64_t{c.port}); }},
      {"weight", "Backend", "weight", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(std::int64_t{c.weight}); }},
      {"last_error", "Backend", "last error", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Text(c.last_error); }},
      {"last_error_ago_s", "Backend", "last error, seconds ago", Display::kSeconds,
       [](const CloneView &c, std::size_t) { return Num(c.last_error_ago_s); }},
      {"requests", "Requests", "requests", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.requests); }},
      {"sticky.hits", "Requests", "sticky hits", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.sticky_hits); }},
      {"sticky.misses", "Requests", "sticky misses", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.sticky_misses); }},
      {"failovers", "Requests", "failovers", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.failovers); }},
  };
  static const char *const kClassKeys[] = {"status.1xx", "status.2xx", "status.3xx",
                                           "status.4xx", "status.5xx"};
  for (std::size_t i = 0; i < std::size(kClassKeys); ++i) {
    // kClassKeys[i] + 7 skips "status.", so the heading of "status.2xx" is "2xx"; i picks
    // statuses[i].
    f.push_back({kClassKeys[i], "Requests", kClassKeys[i] + 7, Display::kPlain,
                 [](const CloneView &c, std::size_t k) { return Num(c.statuses[k]); }, i});
  }
  // Static, so the strings live as long as the cached table, whose key fields point into them
  // through c_str().
  static const std::vector<std::string> kErrorKeys = [] {
    std::vector<std::string> keys;
    for (const char *cause : kCauseNames) keys.push_back(std::string("errors.") + cause);
    return keys;
  }();
  for (std::size_t i = 0; i < kErrorKeys.size(); ++i) {
    f.push_back({kErrorKeys[i].c_str(), "Errors by cause", kCauseNames[i], Display::kPlain,
                 [](const CloneView &c, std::size_t k) {
                   // A clone whose errors vector is shorter than kCauseNames shows 0 for the
                   // missing causes.
                   return Num(k < c.errors.size() ? c.errors[k] : 0);
                 },
                 i});
  }
  const std::vector<StatusField> rest = {
      {"bytes.in", "Traffic", "bytes in (request bodies)", Display::kBytes,
       [](const CloneView &c, std::size_t) { return Num(c.bytes_in); }},
      {"bytes.out", "Traffic", "bytes out (answers)", Display::kBytes,
       [](const CloneView &c, std::size_t) { return Num(c.bytes_out); }},
      {"busy", "Traffic", "busy now", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.busy); }},
      {"busy_max", "Traffic", "busy at most", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.busy_max); }},
      {"open", "Traffic", "pool: open", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.open); }},
      {"idle", "Traffic", "pool: idle", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.idle); }},
      {"acquire_waits", "Traffic", "pool: waits for a connection", Display::kPlain,
       [](const CloneView &c, std::size_t) { return Num(c.acquire_waits); }},
      {"cping_us", "Timing", "last CPING round trip", Display::kMicros,
       [](const CloneView &c, std::size_t) { return Num(c.cping_us); }},
      {"latency.p50_us", "Timing", "latency p50", Display::kMicros,
       [](const CloneView &c, std::size_t) { return Num(c.p50_us); }},
      {"latency.p95_us", "Timing", "latency p95", Display::kMicros,
       [](const CloneView &c, std::size_t) { return Num(c.p95_us); }},
      {"latency.p99_us", "Timing", "latency p99", Display::kMicros,
       [](const CloneView &c, std::size_t) { return Num(c.p99_us); }},
  };
  // The Traffic and Timing rows go after the generated status and error rows.
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

const std::vector<StatusField> &StatusFields() {
  // Built once on first use and shared by every renderer.
  static const std::vector<StatusField> fields = MakeStatusFields();
  return fields;
}

std::string Raw(const Cell &v) { return v.number ? std::to_string(v.n) : v.text; }

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Escapes the five characters that matter in element text and in double- or single-quoted
// attribute values.
std::string Html(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What a person reads in a cell.
std::string Shown(const Cell &v, Display display) {
  // An empty text shows as "-", as for a clone with no last error yet.
  if (!v.number) return v.text.empty() ? "-" : v.text;
  switch (display) {
    // -1 marks "no value yet", so it shows as "-". Below 2 minutes the value is in seconds, below
    // 2 hours in whole minutes, otherwise in whole hours: 75 gives "75 s", 150 gives "2 min", 7200
    // gives "2 h".
    case Display::kSeconds:
      if (v.n < 0) return "-";
      if (v.n < 120) return std::to_string(v.n) + " s";
      if (v.n < 7200) return std::to_string(v.n / 60) + " min";
      return std::to_string(v.n / 3600) + " h";
    // Binary units with one decimal: 2048 gives "2.0 KiB" and 3145728 gives "3.0 MiB".
    case Display::kBytes:
      if (v.n < 1024) return std::to_string(v.n) + " B";
      if (v.n < 1024 * 1024) return Fixed(static_cast<double>(v.n) / 1024, 1) + " KiB";
      if (v.n < 1024 * 1024 * 1024) {
        return Fixed(static_cast<double>(v.n) / (1024 * 1024), 1) + " MiB";
      }
      return Fixed(static_cast<double>(v.n) / (1024 * 1024 * 1024), 1) + " GiB";
    // -1 means none yet. Microseconds are shown as milliseconds: below 10000 with two decimals
    // (180 gives "0.18 ms"), otherwise rounded to whole ones (12800 gives "13 ms").
    case Display::kMicros:
      if (v.n < 0) return "-";
      return Fixed(static_cast<double>(v.n) / 1000, v.n < 10000 ? 2 : 0) + " ms";
    case Display::kPlain:
    case Display::kState:
      break;
  }
  // Plain and state numbers print as decimal integers.
  return std::to_string(v.n);
}

// The button values, spelled as kActionNames in status_form.cc, so they are the names ActionNamed
// accepts.
constexpr const char *kActions[] = {"activate", "disable", "stop", "reset"};

// State cells get a class of the form state-<state>, so these rules colour the five states listed
// for CloneView::state; any other state text gets no colour.
constexpr const char *kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin-bottom:1.5em}"
    "th,td{border:1px solid #bbb;padding:.25em .6em;text-align:right}"
    "th{background:#eee}th.field{text-align:left;font-weight:normal}"
    "tr.group th{text-align:left;background:#dde}"
    "td.state-ok{background:#cfc}td.state-failed{background:#fcc}"
    "td.state-recovering{background:#ffc}td.state-disabled{background:#ffe0b0}"
    "td.state-stopped{background:#ddd}"
    "p.message{border:1px solid #888;padding:.5em;background:#f8f8d0}"
    "form{margin:0}button{margin:.1em}";

}  // namespace

StatusFormat ChooseFormat(std::string_view format, std::string_view accept) {
  if (format == "html") return StatusFormat::kHtml;
  if (format == "json") return StatusFormat::kJson;
  if (format == "txt" || format == "text") return StatusFormat::kText;
  if (accept.find("text/html") != std::string_view::npos) return StatusFormat::kHtml;
  if (accept.find("application/json") != std::string_view::npos) return StatusFormat::kJson;
  return StatusFormat::kText;
}

// Only the HTML type names a charset.
const char *ContentType(StatusFormat format) {
  switch (format) {
    case StatusFormat::kHtml: return "text/html; charset=utf-8";
    case StatusFormat::kJson: return "application/json";
    case StatusFormat::kText: break;
  }
  return "text/plain";
}

std::string RenderText(const StatusView &view) {
  std::string out;
  for (const QueueView &queue : view.queues) {
    for (const CloneView &clone : queue.clones) {
      // Queue name and clone number make each key unique across the output, as in
      // "queue.tc.clone2.route".
      const std::string prefix =
          "queue." + queue.name + ".clone" + std::to_string(clone.number) + ".";
      for (const StatusField &field : StatusFields()) {
        // Values are written raw, without units or escaping.
        out += prefix + field.key + "=" + Raw(field.get(clone, field.index)) + "\n";
      }
    }
  }
  // Engine answers follow in the order of view.answers, then the abort count, then the nonce that
  // an action must carry.
  for (const auto &[status, count] : view.answers) {
    out += "engine.answers." + std::to_string(status) + "=" + std::to_string(count) + "\n";
  }
  out += "engine.aborted_after_start=" + std::to_string(view.aborted_after_start) + "\n";
  out += "nonce=" + view.nonce + "\n";
  return out;
}

std::string RenderJson(const StatusView &view) {
  std::string out = "{\"uri\":" + JsonString(view.uri) + ",\"nonce\":" + JsonString(view.nonce) +
                    ",\"queues\":[";
  for (std::size_t q = 0; q < view.queues.size(); ++q) {
    const QueueView &queue = view.queues[q];
    // q is 0 only for the first queue, so only that queue gets no leading comma; the clones below
    // use c the same way.
    out += (q ? ",{" : "{") + std::string("\"name\":") + JsonString(queue.name) + ",\"clones\":[";
    for (std::size_t c = 0; c < queue.clones.size(); ++c) {
      const CloneView &clone = queue.clones[c];
      // Because "clone" is always written first, every field below is preceded by a comma unless
      // it opens a nested object.
      out += (c ? ",{" : "{") + std::string("\"clone\":") + std::to_string(clone.number);
      // Fields whose keys share a prefix ("errors.") are contiguous rows:
      // they become one nested object.
      std::string open_prefix;
      bool nested_first = false;
      for (const StatusField &field : StatusFields()) {
        const std::string_view key = field.key;
        const auto dot = key.find('.');
        // Keys split at the first dot: "sticky.hits" has prefix "sticky" and leaf "hits", while
        // "busy_max" has prefix "" and leaf "busy_max".
        const std::string prefix(dot == std::string_view::npos ? "" : key.substr(0, dot));
        const std::string leaf(dot == std::string_view::npos ? key : key.substr(dot + 1));
        // On a change of prefix, the open object, if any, is closed and a new one opened. Trace:
        // "failovers" after "sticky.misses" closes "sticky" with "}". Then "status.1xx" opens
        // ,"status":{ with nested_first set, so "1xx" gets no comma.
        if (prefix != open_prefix) {
          if (!open_prefix.empty()) out += "}";
          if (!prefix.empty()) out += "," + JsonString(prefix) + ":{";
          nested_first = !prefix.empty();
          open_prefix = prefix;
        }
        // The first member of a new object has no comma before it; every other member, top-level
        // fields included, has one.
        if (nested_first) {
          nested_first = false;
        } else {
          out += ",";
        }
        const Cell value = field.get(clone, field.index);
        out += JsonString(leaf) + ":" +
               (value.number ? std::to_string(value.n) : JsonString(value.text));
      }
      // Closes the last nested object, which is "latency" with the current table.
      if (!open_prefix.empty()) out += "}";
      out += "}";
    }
    out += "]}";
  }
  out += "],\"engine\":{\"answers\":{";
  for (std::size_t a = 0; a < view.answers.size(); ++a) {
    // JSON keys must be strings, so each status code is quoted, as in {"502":1,"503":0}.
    out += (a ? ",\"" : "\"") + std::to_string(view.answers[a].first) +
           "\":" + std::to_string(view.answers[a].second);
  }
  out += "},\"aborted_after_start\":" + std::to_string(view.aborted_after_start) + "}}\n";
  return out;
}

std::string RenderHtml(const StatusView &view, std::string_view message) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>AJP bridge status</title><style>";
  out += kStyle;
  out += "</style></head><body>\n<h1>AJP bridge status</h1>\n";
  // The message is escaped like any other text, so "<q&>" in it shows as &lt;q&amp;&gt;.
  if (!message.empty()) out += "<p class=\"message\">" + Html(message) + "</p>\n";
  for (const QueueView &queue : view.queues) {
    out += "<h2>Queue " + Html(queue.name) + "</h2>\n<table>\n<tr><th></th>";
    for (const CloneView &clone : queue.clones) {
      out += "<th>clone" + std::to_string(clone.number) + "</th>";
    }
    out += "</tr>\n";
    std::string_view group;
    // Group rows span the heading column plus one column per clone: 3 for two clones.
    const std::string span = std::to_string(queue.clones.size() + 1);
    for (const StatusField &field : StatusFields()) {
      // A group row is emitted whenever a field's group differs from the previous field's, so the
      // rows of a group must be contiguous in StatusFields.
      if (field.group != group) {
        group = field.group;
        out += "<tr class=\"group\"><th colspan=\"" + span + "\">" + Html(group) + "</th></tr>\n";
      }
      out += "<tr><th class=\"field\">" + Html(field.heading) + "</th>";
      for (const CloneView &clone : queue.clones) {
        const Cell value = field.get(clone, field.index);
        // State cells carry the state-<state> class for the colours in kStyle; the state text is
        // escaped there too.
        out += field.display == Display::kState ? "<td class=\"state-" + Html(value.text) + "\">"
                                                : std::string("<td>");
        // Shown formats the value for reading, and Html then escapes the result.
        out += Html(Shown(value, field.display)) + "</td>";
      }
      out += "</tr>\n";
    }
    out += "<tr class=\"group\"><th colspan=\"" + span + "\">Actions</th></tr>\n<tr><th></th>";
    for (const CloneView &clone : queue.clones) {
      // One form per clone carries the nonce, the queue name and the clone number as hidden
      // fields. The pressed button adds action=<name> to the POST sent to view.uri.
      out += "<td><form method=\"post\" action=\"" + Html(view.uri) + "\">" +
             "<input type=\"hidden\" name=\"nonce\" value=\"" + Html(view.nonce) + "\">" +
             "<input type=\"hidden\" name=\"queue\" value=\"" + Html(queue.name) + "\">" +
             "<input type=\"hidden\" name=\"clone\" value=\"" + std::to_string(clone.number) +
             "\">";
      for (const char *action : kActions) {
        out += std::string("<button type=\"submit\" name=\"action\" value=\"") + action + "\">" +
               action + "</button>";
      }
      out += "</form></td>";
    }
    out += "</tr>\n</table>\n";
  }
  out += "<h2>Engine</h2>\n<table>\n";
  for (const auto &[status, count] : view.answers) {
    out += "<tr><th class=\"field\">own answers " + std::to_string(status) + "</th><td>" +
           std::to_string(count) + "</td></tr>\n";
  }
  out += "<tr><th class=\"field\">answers cut after they started</th><td>" +
         std::to_string(view.aborted_after_start) + "</td></tr>\n</table>\n";
  // Links to the same URI with format=json and format=txt, which ChooseFormat prefers over the
  // Accept header.
  out += "<p>The same as <a href=\"" + Html(view.uri) + "?format=json\">JSON</a> and as <a href=\"" +
         Html(view.uri) + "?format=txt\">key=value text</a>.</p>\n</body></html>\n";
  return out;
}

// Any format other than HTML or JSON falls through to text; the HTML page rendered here gets no
// message.
std::string Render(const StatusView &view, StatusFormat format) {
  switch (format) {
    case StatusFormat::kHtml: return RenderHtml(view);
    case StatusFormat::kJson: return RenderJson(view);
    case StatusFormat::kText: break;
  }
  return RenderText(view);
}

}  // namespace ajp
