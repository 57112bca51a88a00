// Request heads reach the loopback server from any local program: a head is
// read or refused, never crashes, and a head written back from what was read
// reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "testserver/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex::testserver;
  QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // The connection hands over what comes before the first blank line.
  const qsizetype end = input.indexOf("\r\n\r\n");
  if (end >= 0) input.truncate(end);
  const std::optional<RequestHead> head = parseRequestHead(input);
  if (!head) return 0;
  const HttpRequest& request = head->request;
  if (request.method.isEmpty() || !request.path.startsWith(QLatin1Char('/'))) std::abort();
  if (head->contentLength && *head->contentLength < 0) std::abort();

  QByteArray again = request.method + ' ' + head->target.toLatin1() + " HTTP/1.1";
  for (const auto& [name, value] : request.headers) again += "\r\n" + name + ": " + value;
  const std::optional<RequestHead> reread = parseRequestHead(again);
  if (!reread) std::abort();
  if (reread->request.method != request.method || reread->target != head->target ||
      reread->request.path != request.path || reread->request.segments != request.segments ||
      reread->request.headers != request.headers || reread->contentLength != head->contentLength ||
      reread->chunked != head->chunked || reread->hostCount != head->hostCount) {
    std::abort();
  }
  return 0;
}
