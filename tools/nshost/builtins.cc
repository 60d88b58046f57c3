/*
 * Implements nshost's built-in NSAPI functions. Two NameTrans steps rewrite the request variable
 * ppath by prefix mapping, and a Service step answers GET or HEAD with the file that ppath names.
 * The translation steps have to run before send-file, because send-file reads only ppath.
 * RegisterBuiltins stores the content-type table in g_mime before any request, and SendFile reads
 * it from request threads without locking.
 */
#include "builtins.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "request_handler.h"
#include "unique_fd.h"

namespace nshost {
namespace {

// Set once at start-up, read by every request thread.
const ContentTypes *g_mime = nullptr;

nsapi_dispatch_t &Host() { return (*__nsapi30_table); }

// Replaces the value of name in pb.
void Replace(pblock *pb, const char *name, const std::string &value) {
  // Takes out any existing entry first, so the pblock ends up with one value for name rather than
  // two.
  if (pb_param *old = Host().f_pblock_fr(name, pb, 1); old != nullptr) Host().f_param_free(old);
  Host().f_pblock_nvinsert(name, value.c_str(), pb);
}

// Records the status for the reply and ends the step with REQ_ABORTED.
int Refuse(Session *sn, Request *rq, int status) {
  Host().f_http_status(sn, rq, status, nullptr);
  return REQ_ABORTED;
}

// The file to send for a translated path: the path itself, or index.html
// in a directory (*path then names it). Opened read-only; size in *size.
UniqueFd OpenForSending(std::string *path, long long *size, int *status) {
  struct stat info {};
  // A failed stat leaves the path as it is, so the open below reports the error. A directory
  // "/srv/www/sub" becomes "/srv/www/sub/index.html".
  if (::stat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (path->back() != '/') *path += '/';
    *path += "index.html";
  }
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  // A file that opens but is not a regular file gives 404, and so does a failed open for any
  // reason other than EACCES; only EACCES on open gives 403.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *status = fd || errno != EACCES ? 404 : 403;
    return {};
  }
  *size = static_cast<long long>(info.st_size);
  return fd;
}

}  // namespace

// Example: "/manual/a.txt" with from "/manual/" and dir "/srv/m". Rest is "a.txt", which counts as
// a whole segment because from ends in '/', and the separator is put back to give "/srv/m/a.txt".
std::optional<std::string> MapPrefix(std::string_view uri, std::string_view from,
                                     std::string_view dir) {
  if (!uri.starts_with(from)) return std::nullopt;
  std::string_view rest = uri.substr(from.size());
  const bool whole_segment = from.ends_with('/') || rest.empty() || rest.front() == '/';
  if (!whole_segment) return std::nullopt;
  if (dir.ends_with('/') && rest.starts_with('/')) rest.remove_prefix(1);
  if (!dir.ends_with('/') && from.ends_with('/') && !rest.empty()) {
    return std::string(dir) + "/" + std::string(rest);
  }
  return std::string(dir) + std::string(rest);
}

// Declines with REQ_NOACTION when a parameter or ppath is missing or the prefix does not cover the
// path; only a match rewrites ppath.
int Pfx2Dir(pblock *pb, Session *, Request *rq) {
  const char *from = Host().f_pblock_findval("from", pb);
  const char *dir = Host().f_pblock_findval("dir", pb);
  const char *path = Host().f_pblock_findval("ppath", rq->vars);
  if (from == nullptr || dir == nullptr || path == nullptr) return REQ_NOACTION;
  const auto mapped = MapPrefix(path, from, dir);
  if (!mapped) return REQ_NOACTION;
  Replace(rq->vars, "ppath", *mapped);
  return REQ_PROCEED;
}

int DocumentRoot(pblock *pb, Session *, Request *rq) {
  const char *root = Host().f_pblock_findval("root", pb);
  const char *path = Host().f_pblock_findval("ppath", rq->vars);
  if (root == nullptr || path == nullptr) return REQ_NOACTION;
  // With an empty prefix the whole of ppath is appended to root, so "/a.txt" under "/srv/www"
  // gives "/srv/www/a.txt".
  Replace(rq->vars, "ppath", *MapPrefix(path, "", root));
  return REQ_PROCEED;
}

int SendFile(pblock *, Session *sn, Request *rq) {
  const char *path = Host().f_pblock_findval("ppath", rq->vars);
  const char *method = Host().f_pblock_findval("method", rq->reqpb);
  if (path == nullptr || *path == '\0' || method == nullptr) return REQ_NOACTION;
  const std::string_view verb = method;
  // Any other method gets 405, with an Allow header that lists the two methods served.
  if (verb != "GET" && verb != "HEAD") {
    Host().f_pblock_nvinsert("allow", "GET, HEAD", rq->srvhdrs);
    return Refuse(sn, rq, 405);
  }
  std::string file_path = path;
  long long size = 0;
  int status = 0;
  UniqueFd file = OpenForSending(&file_path, &size, &status);
  if (!file) return Refuse(sn, rq, status);

  // The type comes from the name actually opened, so a directory request is typed by its
  // index.html.
  Replace(rq->srvhdrs, "content-type",
          std::string(g_mime != nullptr ? g_mime->TypeOf(file_path) : "application/octet-stream"));
  Replace(rq->srvhdrs, "content-length", std::to_string(size));
  Host().f_http_status(sn, rq, 200, nullptr);
  const int started = Host().f_http_start_response(sn, rq);
  // REQ_NOACTION from the start means no body is to be written; HEAD also stops here, after its
  // headers and length.
  if (started == REQ_NOACTION || verb == "HEAD") return REQ_PROCEED;  // no body wanted
  if (started != REQ_PROCEED) return REQ_ABORTED;
  // The server sends the file as the client takes it, holding no worker.
  if (SendBodyLater(file, static_cast<std::uint64_t>(size))) return REQ_PROCEED;
  // Fallback when the body cannot be handed off: copy it in 64 KiB chunks, and retry reads that a
  // signal interrupted.
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file succeeds; a read error or a short write to the client aborts.
    if (n <= 0) return n == 0 ? REQ_PROCEED : REQ_ABORTED;
    if (Host().f_net_write(sn->csd, buffer, static_cast<int>(n)) != n) return REQ_ABORTED;
  }
}

void RegisterBuiltins(FunctionTable *table, const ContentTypes *mime) {
  // Must run before requests are served; mime is kept only as a pointer.
  g_mime = mime;
  table->Register("pfx2dir", Pfx2Dir);
  table->Register("document-root", DocumentRoot);
  table->Register("send-file", SendFile);
}

}  // namespace nshost
