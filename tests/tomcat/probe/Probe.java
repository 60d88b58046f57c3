// The probe web application: answers every request with what the container
// saw, one "key: value" line each, so tests can compare it field by field.
//
// Every answer also carries the route in the header X-Probe-Route.
//
// Query parameters (all optional):
//   session=1   create a session (and count the requests it has seen)
//   sleep=MS    wait MS milliseconds after reading the body, before answering
//   size=N      answer with N bytes of a fixed pattern instead of the report,
//               streamed; nolen=1 leaves out the Content-Length
//   hash=1      with size=N: report the length and SHA-256 of that body
//               instead of sending it
//   id=TAG      count this request under TAG (the body is read first)
//   seen=TAG    report how many requests this instance counted under TAG
//   status=N    answer with status N
package probe;

import jakarta.servlet.http.HttpServlet;
import jakarta.servlet.http.HttpServletRequest;
import jakarta.servlet.http.HttpServletResponse;
import jakarta.servlet.http.HttpSession;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.security.cert.X509Certificate;
import java.util.Collections;
import java.util.HexFormat;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicLong;
import javax.management.ObjectName;

public final class Probe extends HttpServlet {
  private static final long serialVersionUID = 1L;
  private static final int CHUNK = 64 * 1024;

  private final ConcurrentHashMap<String, AtomicLong> tags = new ConcurrentHashMap<>();
  private final AtomicLong requests = new AtomicLong();
  private volatile String route = "";

  @Override
  public void init() {
    // The Engine's jvmRoute, the suffix Tomcat appends to session ids.
    try {
      Object value = ManagementFactory.getPlatformMBeanServer()
          .getAttribute(new ObjectName("Catalina:type=Engine"), "jvmRoute");
      route = value == null ? "" : value.toString();
    } catch (Exception e) {
      log("probe: no jvmRoute", e);
    }
  }

  @Override
  protected void service(HttpServletRequest req, HttpServletResponse resp) throws IOException {
    requests.incrementAndGet();
    MessageDigest digest = sha256();
    long length = 0;
    try (InputStream in = req.getInputStream()) {
      byte[] buffer = new byte[CHUNK];
      for (int n; (n = in.read(buffer)) > 0; ) {
        digest.update(buffer, 0, n);
        length += n;
      }
    }
    String bodyHash = HexFormat.of().formatHex(digest.digest());

    String tag = req.getParameter("id");
    if (tag != null) tags.computeIfAbsent(tag, k -> new AtomicLong()).incrementAndGet();
    long sleep = number(req.getParameter("sleep"), 0);
    if (sleep > 0) {
      try {
        Thread.sleep(sleep);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
    int status = (int) number(req.getParameter("status"), 200);
    resp.setStatus(status);
    // The route in a header too, for clients that count answers by route
    // without reading bodies.
    resp.setHeader("X-Probe-Route", route);

    long size = number(req.getParameter("size"), -1);
    if (size >= 0 && !"1".equals(req.getParameter("hash"))) {
      sendPattern(resp, size, "1".equals(req.getParameter("nolen")));
      return;
    }

    StringBuilder out = new StringBuilder();
    if (size >= 0) {
      line(out, "pattern-length", Long.toString(size));
      line(out, "pattern-sha256", patternHash(size));
    }
    HttpSession session = req.getSession("1".equals(req.getParameter("session")));
    line(out, "route", route);
    if (session != null) {
      AtomicLong hits = (AtomicLong) session.getAttribute("hits");
      if (hits == null) {
        hits = new AtomicLong();
        session.setAttribute("hits", hits);
      }
      line(out, "session", session.getId());
      line(out, "session-new", Boolean.toString(session.isNew()));
      line(out, "session-hits", Long.toString(hits.incrementAndGet()));
    } else {
      line(out, "session", "");
    }
    line(out, "requested-session", req.getRequestedSessionId());
    line(out, "requested-session-from", req.isRequestedSessionIdFromURL() ? "url"
        : req.isRequestedSessionIdFromCookie() ? "cookie" : "");
    line(out, "method", req.getMethod());
    line(out, "protocol", req.getProtocol());
    line(out, "scheme", req.getScheme());
    line(out, "secure", Boolean.toString(req.isSecure()));
    line(out, "uri", req.getRequestURI());
    line(out, "query", req.getQueryString());
    line(out, "server-name", req.getServerName());
    line(out, "server-port", Integer.toString(req.getServerPort()));
    line(out, "remote-addr", req.getRemoteAddr());
    line(out, "remote-user", req.getRemoteUser());
    line(out, "auth-type", req.getAuthType());
    line(out, "cipher", attribute(req, "jakarta.servlet.request.cipher_suite"));
    line(out, "key-size", attribute(req, "jakarta.servlet.request.key_size"));
    line(out, "ssl-session", attribute(req, "jakarta.servlet.request.ssl_session_id"));
    Object certs = req.getAttribute("jakarta.servlet.request.X509Certificate");
    if (certs instanceof X509Certificate[] chain && chain.length > 0) {
      line(out, "cert-subject", chain[0].getSubjectX500Principal().getName());
    } else {
      line(out, "cert-subject", "");
    }
    for (String name : Collections.list(req.getHeaderNames())) {
      for (String value : Collections.list(req.getHeaders(name))) {
        line(out, "header", name + ": " + value);
      }
    }
    line(out, "body-length", Long.toString(length));
    line(out, "body-sha256", bodyHash);
    line(out, "encode-url", resp.encodeURL("/probe/next"));
    line(out, "requests", Long.toString(requests.get()));
    String seen = req.getParameter("seen");
    if (seen != null) {
      AtomicLong count = tags.get(seen);
      line(out, "seen", Long.toString(count == null ? 0 : count.get()));
    }

    byte[] bytes = out.toString().getBytes(StandardCharsets.UTF_8);
    resp.setContentType("text/plain;charset=UTF-8");
    resp.setContentLength(bytes.length);
    try (OutputStream o = resp.getOutputStream()) {
      o.write(bytes);
    }
  }

  // Byte i of a pattern body is (i % 251): a period that does not divide any
  // power of two, so a block moved or lost changes the hash.
  private static byte[] patternBlock() {
    byte[] block = new byte[251 * 256];
    for (int i = 0; i < block.length; ++i) block[i] = (byte) (i % 251);
    return block;
  }

  private static final byte[] PATTERN = patternBlock();

  private static void sendPattern(HttpServletResponse resp, long size, boolean noLength)
      throws IOException {
    resp.setContentType("application/octet-stream");
    if (!noLength) resp.setContentLengthLong(size);
    try (OutputStream o = resp.getOutputStream()) {
      for (long sent = 0; sent < size; ) {
        int offset = (int) (sent % PATTERN.length);
        int n = (int) Math.min(PATTERN.length - offset, size - sent);
        o.write(PATTERN, offset, n);
        sent += n;
      }
    }
  }

  private static String patternHash(long size) {
    MessageDigest digest = sha256();
    for (long done = 0; done < size; ) {
      int offset = (int) (done % PATTERN.length);
      int n = (int) Math.min(PATTERN.length - offset, size - done);
      digest.update(PATTERN, offset, n);
      done += n;
    }
    return HexFormat.of().formatHex(digest.digest());
  }

  private static MessageDigest sha256() {
    try {
      return MessageDigest.getInstance("SHA-256");
    } catch (NoSuchAlgorithmException e) {
      throw new IllegalStateException(e);
    }
  }

  private static long number(String text, long otherwise) {
    if (text == null) return otherwise;
    try {
      return Long.parseLong(text);
    } catch (NumberFormatException e) {
      return otherwise;
    }
  }

  private static String attribute(HttpServletRequest req, String name) {
    Object value = req.getAttribute(name);
    return value == null ? "" : value.toString();
  }

  private static void line(StringBuilder out, String key, String value) {
    out.append(key).append(": ").append(value == null ? "" : value).append('\n');
  }
}
