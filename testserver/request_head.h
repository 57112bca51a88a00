#pragma once
// The head of one HTTP/1.x request (request line and header fields), read
// strictly: anything a lenient reader might take two ways is refused, so a
// client and a proxy in front of the server cannot disagree on where a
// request ends.

#include <QByteArrayView>
#include <optional>

#include "testserver/router.h"

namespace lumex::testserver {

struct RequestHead {
  // Method, path, segments, query and header fields; no body yet.
  HttpRequest request;
  QString target;
  std::optional<qint64> contentLength;
  bool chunked = false;
  int hostCount = 0;
  // "Connection: close", or HTTP/1.0 without "Connection: keep-alive".
  bool closeAfter = false;
};

// `head` is everything before the blank line that ends it, CRLF line ends
// (the last line has none). None when it is malformed.
std::optional<RequestHead> parseRequestHead(QByteArrayView head);

}  // namespace lumex::testserver
