// The request of the request benchmarks: what a browser sends, ten headers.
#ifndef NS_BENCH_BROWSER_REQUEST_H
#define NS_BENCH_BROWSER_REQUEST_H

#include <string>
#include <string_view>

namespace nsbench {

// Builds a whole request head: the request line with uri inserted verbatim, query included, then
// ten header lines. An empty CRLF line ends the head.
inline std::string browser_request(std::string_view uri) {
  std::string text = "GET " + std::string(uri) + " HTTP/1.1\r\n";
  text +=
      "Host: www.example.com:8080\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Language: en-GB,en;q=0.5\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "Referer: http://www.example.com:8080/app/catalog\r\n"
      "Connection: keep-alive\r\n"
      "Cache-Control: max-age=0\r\n"
      "Cookie: pref=compact; sesessionid=00A1B2C3D4E5F607\r\n"
      "X-Forwarded-For: 192.0.2.17\r\n"
      "\r\n";
  // Only the head is returned, since a GET carries no body here.
  return text;
}

}  // namespace nsbench

#endif  // NS_BENCH_BROWSER_REQUEST_H
