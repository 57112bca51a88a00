#include "testserver/request_head.h"

namespace lumex::testserver {

namespace {
constexpr int kMaxHeaderLines = 100;
constexpr qsizetype kMaxMethodLength = 16;
// Fifteen digits: far above any cap, and never past qint64.
constexpr qsizetype kMaxLengthDigits = 15;

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
  if (text.isEmpty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// Visible characters, spaces and tabs only: no CR, LF, NUL or other controls.
bool isFieldValue(QByteArrayView text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
  }
  return true;
}

bool isTarget(QByteArrayView text) {
  if (text.isEmpty() || text.front() != '/') return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
  }
  return true;
}
}  // namespace

std::optional<RequestHead> parseRequestHead(QByteArrayView head) {
  const QList<QByteArray> lines = head.toByteArray().split('\n');
  if (lines.size() > kMaxHeaderLines) return std::nullopt;
  // Every line but the last ends in CR (the last was cut before the blank
  // line); a bare LF is refused.
  QList<QByteArray> clean;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i + 1 == lines.size()) {
      clean << lines[i];
    } else if (lines[i].endsWith('\r')) {
      clean << lines[i].chopped(1);
    } else {
      return std::nullopt;
    }
  }
  const QList<QByteArray> requestLine = clean.value(0).split(' ');
  if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[0].size() > kMaxMethodLength ||
      !isTarget(requestLine[1]) || (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
    return std::nullopt;
  }
  RequestHead out;
  for (qsizetype i = 1; i < clean.size(); ++i) {
    const QByteArray& line = clean[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)) || !isFieldValue(line)) return std::nullopt;
    const QByteArray name = line.left(colon);
    const QByteArray value = line.mid(colon + 1).trimmed();
    out.request.headers.append({name, value});
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
      bool isNumber = !value.isEmpty() && value.size() <= kMaxLengthDigits;
      for (char c : value) isNumber = isNumber && c >= '0' && c <= '9';
      if (!isNumber) return std::nullopt;
      const qint64 length = value.toLongLong();
      // Two lengths that differ leave the body's end in doubt.
      if (out.contentLength && *out.contentLength != length) return std::nullopt;
      out.contentLength = length;
    } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
      out.chunked = true;
    } else if (name.compare("Host", Qt::CaseInsensitive) == 0) {
      ++out.hostCount;
    } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
      for (const QByteArray& option : value.split(',')) {
        if (option.trimmed().compare("close", Qt::CaseInsensitive) == 0) out.closeAfter = true;
      }
    }
  }
  HttpRequest& request = out.request;
  request.method = requestLine[0];
  out.target = QString::fromLatin1(requestLine[1]);
  const qsizetype question = out.target.indexOf(QLatin1Char('?'));
  request.path = question < 0 ? out.target : out.target.left(question);
  request.rawQuery = question < 0 ? QByteArray() : requestLine[1].mid(question + 1);
  request.query = QUrlQuery(QString::fromLatin1(request.rawQuery));
  request.segments = pathSegments(request.path);
  if (requestLine[2] == "HTTP/1.0" &&
      request.header("Connection").trimmed().compare("keep-alive", Qt::CaseInsensitive) != 0) {
    out.closeAfter = true;
  }
  return out;
}

}  // namespace lumex::testserver
