/*
 * Parses a stream of HTTP/1.x answers as a state machine over a buffer. `feed` appends bytes to
 * `_in`, and `run` calls the reader of the current state until one needs more input or fails;
 * `_pos` marks how far the buffer is consumed. The head decides how the body is framed: by length,
 * in chunks, until the connection closes, or absent. Finished answers wait in `_done`, oldest
 * first, for `take`. After a failure, or an answer that ends the connection, the state is
 * `stopped` and nothing more is parsed.
 */
#include "core/api/http_answer_reader.h"

#include <algorithm>

namespace lumex {

namespace {

// Strips spaces and tabs, the blanks HTTP allows around a value. The result is a view into the
// same bytes, not a copy.
QByteArrayView trimmed(QByteArrayView text) {
  qsizetype from = 0;
  qsizetype to = text.size();
  while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
  while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
  return text.sliced(from, to - from);
}

bool equalsNoCase(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Whether a comma-separated header value names `token` (case-insensitively).
bool listHas(QByteArrayView value, QByteArrayView token) {
  // For "keep-alive, close" and the token "close", the first item does not match, the rest "
  // close" is trimmed, and the second pass returns true.
  while (!value.isEmpty()) {
    const qsizetype comma = value.indexOf(',');
    const QByteArrayView item = trimmed(comma < 0 ? value : value.first(comma));
    if (equalsNoCase(item, token)) return true;
    if (comma < 0) break;
    value = value.sliced(comma + 1);
  }
  return false;
}

// A decimal length of at most 18 digits; none for anything else.
std::optional<qint64> decimalLength(QByteArrayView text) {
  // Eighteen digits stay below the largest `qint64`, so the sum below cannot overflow. A sign, a
  // blank or a comma makes the text invalid.
  if (text.isEmpty() || text.size() > 18) return std::nullopt;
  qint64 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form, so one range covers
// both cases. The request writer uses this check for verbs and header names too.
bool isHttpToken(QByteArrayView text) {
  const auto tokenByte = [](char c) {
    if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
  };
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), tokenByte);
}

// A negative cap becomes 0, which lets only empty bodies through.
HttpAnswerReader::HttpAnswerReader(qint64 maxBodyBytes) : _maxBody(std::max<qint64>(maxBodyBytes, 0)) {}

void HttpAnswerReader::feed(QByteArrayView bytes) {
  if (failed() || bytes.isEmpty()) return;
  // What was read is dropped before more is kept.
  if (_pos > 0) {
    _in.remove(0, _pos);
    _pos = 0;
  }
  _in.append(bytes);
  run();
}

// `run` goes first to use up what is buffered. An end exactly between two answers is no failure;
// one inside a head or a framed body is.
void HttpAnswerReader::endOfStream() {
  if (failed()) return;
  run();
  if (failed()) return;
  if (_state == State::untilClose) {
    complete();
    return;
  }
  if (midAnswer()) fail(Failure::malformed, "the connection ended inside an answer");
}

std::optional<HttpAnswer> HttpAnswerReader::take() {
  if (_done.empty()) return std::nullopt;
  HttpAnswer answer = std::move(_done.front());
  _done.pop_front();
  return answer;
}

// Each reader returns true when it finished its step, so the next state may find work in the same
// bytes. "5\r\nhello\r\n0\r\n\r\n" passes through `chunkSize`, `chunkData`, `chunkEnd`,
// `chunkSize` again and `trailer` in a single call.
void HttpAnswerReader::run() {
  for (;;) {
    bool progressed = false;
    switch (_state) {
      case State::head:
        progressed = readHead();
        break;
      case State::sizedBody:
        progressed = readSizedBody();
        break;
      case State::chunkSize:
        progressed = readChunkSize();
        break;
      case State::chunkData:
        progressed = readChunkData();
        break;
      case State::chunkEnd:
        progressed = readChunkEnd();
        break;
      case State::trailer:
        progressed = readTrailer();
        break;
      case State::untilClose: {
        const QByteArrayView rest = QByteArrayView(_in).sliced(_pos);
        _pos = _in.size();
        appendBody(rest);
        return;
      }
      case State::stopped:
        return;
    }
    if (!progressed || failed()) return;
  }
}

// The returned view points into `_in`, so it is valid until the next `feed` or `fail`. With no LF
// yet, up to `limit` waiting bytes mean "wait for more"; one byte above that is a failure.
std::optional<QByteArrayView> HttpAnswerReader::line(qsizetype limit) {
  const QByteArrayView rest = QByteArrayView(_in).sliced(_pos);
  const qsizetype lf = rest.first(std::min(rest.size(), limit + 1)).indexOf('\n');
  if (lf < 0) {
    if (rest.size() > limit) fail(Failure::tooLarge, "a line of the answer is too long");
    return std::nullopt;
  }
  _pos += lf + 1;
  QByteArrayView text = rest.first(lf);
  if (text.endsWith('\r')) text.chop(1);
  return text;
}

// Returns false while the head's closing blank line has not arrived, leaving `_pos` alone. Then it
// parses the head in one go and chooses the state that reads the body. The views used here point
// into `_in`, which `fail` clears, so each failure must return at once.
bool HttpAnswerReader::readHead() {
  // The whole head must be here before any of it is read, so that a head
  // over the bound fails the same whichever pieces it came in.
  const QByteArrayView rest = QByteArrayView(_in).sliced(_pos);
  const QByteArrayView window = rest.first(std::min(rest.size(), maxHeadBytes + 4));
  qsizetype end = -1;
  // The search goes on where the last piece's ended.
  for (qsizetype lf = window.indexOf('\n', std::min(_headScanned, window.size())); lf >= 0;
       lf = window.indexOf('\n', lf + 1)) {
    // `lf` ends a blank line if the byte before it is an LF, or a CR that itself follows an LF.
    // Both line-end styles are accepted.
    const bool blank =
        (lf >= 1 && window[lf - 1] == '\n') || (lf >= 2 && window[lf - 1] == '\r' && window[lf - 2] == '\n');
    if (blank) {
      end = lf + 1;
      break;
    }
  }
  if (end < 0) {
    // A CR LF split by the piece's end is looked at again.
    _headScanned = std::max<qsizetype>(window.size() - 2, 0);
    if (rest.size() > maxHeadBytes) fail(Failure::tooLarge, "the head of an answer is too long");
    return false;
  }
  _headScanned = 0;
  if (end > maxHeadBytes + 4) {
    fail(Failure::tooLarge, "the head of an answer is too long");
    return false;
  }

  _current = HttpAnswer();
  const QByteArrayView head = rest.first(end);
  _pos += end;
  qsizetype at = 0;
  // `head` ends with the blank line, at which the header loop stops, so an LF is found on each
  // call.
  auto nextLine = [&]() {
    const qsizetype lf = head.indexOf('\n', at);
    QByteArrayView text = head.sliced(at, lf - at);
    at = lf + 1;
    if (text.endsWith('\r')) text.chop(1);
    return text;
  };

  // "HTTP/1.x 200 Reason"
  const QByteArrayView status = nextLine();
  // In "HTTP/1.1 200 OK" the minor version is at index 7, the status at 9 to 11 and the reason
  // from 13. A bare "HTTP/1.1 204" of 12 bytes is accepted; "HTTP/1.1 2000" is not, since index 12
  // must be a space.
  if (status.size() < 12 || !status.startsWith("HTTP/1.") || status[8] != ' ' ||
      (status.size() > 12 && status[12] != ' ')) {
    fail(Failure::malformed, "the answer's status line is not HTTP/1.x");
    return false;
  }
  const char minor = status[7];
  if (minor != '0' && minor != '1') {
    fail(Failure::malformed, "the answer's HTTP version is not 1.0 or 1.1");
    return false;
  }
  int code = 0;
  for (int i = 9; i < 12; ++i) {
    if (status[i] < '0' || status[i] > '9') {
      fail(Failure::malformed, "the answer's status is not a number");
      return false;
    }
    code = code * 10 + (status[i] - '0');
  }
  if (code < 100) {
    fail(Failure::malformed, "the answer's status is out of range");
    return false;
  }
  _current.status = code;
  if (status.size() > 13) _current.reasonPhrase = status.sliced(13).toByteArray();

  std::optional<qint64> length;
  bool chunked = false;
  // HTTP/1.1 keeps the connection open by default and 1.0 closes it; a Connection header can
  // change either.
  bool keepAlive = minor == '1';
  int lines = 0;
  for (;;) {
    const QByteArrayView text = nextLine();
    if (text.isEmpty()) break;
    if (++lines > maxHeaderLines) {
      fail(Failure::tooLarge, "the answer has too many header lines");
      return false;
    }
    // Catches both a missing colon (-1) and an empty name (0).
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0) {
      fail(Failure::malformed, "a header line of the answer has no name");
      return false;
    }
    const QByteArrayView name = text.first(colon);
    if (!isHttpToken(name)) {
      // Also a line folded onto the one before it, which is not allowed.
      fail(Failure::malformed, "a header name of the answer is not a token");
      return false;
    }
    const QByteArrayView value = trimmed(text.sliced(colon + 1));
    // One CR before the LF was already dropped, so a CR still here sits inside the line.
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\0'; })) {
      fail(Failure::malformed, "a header value of the answer holds a control byte");
      return false;
    }
    if (equalsNoCase(name, "content-length")) {
      const std::optional<qint64> given = decimalLength(value);
      // A repeated length is accepted if both agree: 5 and 5 pass, 5 and 6 fail, because the end
      // of the body would be in doubt.
      if (!given || (length && *length != *given)) {
        fail(Failure::malformed, "the answer's length is not one decimal number");
        return false;
      }
      length = given;
    } else if (equalsNoCase(name, "transfer-encoding")) {
      // Only "chunked" is understood (nothing else was asked for), and a
      // second encoding header could only make the framing ambiguous.
      if (chunked || !equalsNoCase(value, "chunked")) {
        fail(Failure::malformed, "the answer's transfer encoding is not chunked");
        return false;
      }
      chunked = true;
    } else if (equalsNoCase(name, "connection")) {
      if (listHas(value, "close")) {
        keepAlive = false;
      } else if (listHas(value, "keep-alive")) {
        keepAlive = true;
      }
    } else if (equalsNoCase(name, "content-type")) {
      _current.contentType = value.toByteArray();
    }
  }
  _current.closeAfter = !keepAlive;

  if (code >= 100 && code <= 199) {
    // An interim answer ("100 Continue", "103 Early Hints") comes before
    // the real one; a switch of protocols was never asked for.
    if (code == 101) {
      fail(Failure::malformed, "the server switched protocols unasked");
      return false;
    }
    // The state stays `head` and `_current` is not queued, so the next head overwrites it. A 100
    // followed by a 200 yields one answer.
    return true;
  }
  if (chunked && length) {
    // Either may be a smuggled second framing; neither is trusted.
    fail(Failure::malformed, "the answer has both a length and a transfer encoding");
    return false;
  }
  // These statuses have no body whatever their headers say; waiting for an announced length would
  // swallow the next answer.
  if (code == 204 || code == 304) {
    complete();
    return true;
  }
  if (chunked) {
    _state = State::chunkSize;
    return true;
  }
  if (length) {
    // Tested before the `reserve` below, so the server cannot make the reader allocate more than
    // the cap. A length of 0 completes without further bytes.
    if (*length > _maxBody) {
      fail(Failure::tooLarge, "the answer is larger than allowed");
      return false;
    }
    _remaining = *length;
    _current.body.reserve(static_cast<qsizetype>(*length));
    _state = State::sizedBody;
    return true;
  }
  // With neither a length nor chunks, the body ends where the connection does, so the connection
  // cannot carry another answer.
  _current.closeAfter = true;
  _state = State::untilClose;
  return true;
}

// Compares the total with the cap before copying. A body that runs until the close has no
// announced size, so this is what bounds it.
bool HttpAnswerReader::appendBody(QByteArrayView bytes) {
  if (_current.body.size() + bytes.size() > _maxBody) {
    fail(Failure::tooLarge, "the answer is larger than allowed");
    return false;
  }
  _current.body.append(bytes);
  return true;
}

// Consumes what is there and remembers the rest: with 10 bytes due and 4 available it takes 4,
// leaves `_remaining` at 6 and returns false until more is fed.
bool HttpAnswerReader::takeRemaining() {
  const qsizetype available = _in.size() - _pos;
  const qsizetype take = static_cast<qsizetype>(std::min<qint64>(_remaining, available));
  if (take > 0) {
    if (!appendBody(QByteArrayView(_in).sliced(_pos, take))) return false;
    _pos += take;
    _remaining -= take;
  }
  return _remaining == 0;
}

bool HttpAnswerReader::readSizedBody() {
  if (!takeRemaining()) return false;
  complete();
  return true;
}

bool HttpAnswerReader::readChunkSize() {
  const std::optional<QByteArrayView> text = line(maxChunkLineBytes);
  if (!text) return false;
  // "1a;name=value": extensions are ignored.
  const qsizetype semicolon = text->indexOf(';');
  const QByteArrayView digits = trimmed(semicolon < 0 ? *text : text->first(semicolon));
  if (digits.isEmpty()) {
    fail(Failure::malformed, "a chunk of the answer has no size");
    return false;
  }
  // "1a" gives 1, then 1 * 16 + 10 = 26. Once the value is over the cap the loop stops early, and
  // the test after it refuses the answer.
  qint64 size = 0;
  for (const char c : digits) {
    const int digit = hexDigit(c);
    if (digit < 0) {
      fail(Failure::malformed, "a chunk size of the answer is not hexadecimal");
      return false;
    }
    // Checked before it can overflow: the whole body is capped anyway.
    if (size > _maxBody) break;
    size = size * 16 + digit;
  }
  // Counts the chunks already collected, so many small chunks cannot add up to more than the cap.
  if (size > _maxBody - _current.body.size()) {
    fail(Failure::tooLarge, "the answer is larger than allowed");
    return false;
  }
  if (size == 0) {
    _trailerBytes = 0;
    _state = State::trailer;
    return true;
  }
  _remaining = size;
  _state = State::chunkData;
  return true;
}

bool HttpAnswerReader::readChunkData() {
  if (!takeRemaining()) return false;
  _state = State::chunkEnd;
  return true;
}

// The line end after a chunk's data is not part of its size, so an empty line has to follow here.
bool HttpAnswerReader::readChunkEnd() {
  const std::optional<QByteArrayView> text = line(2);
  if (!text) return false;
  if (!text->isEmpty()) {
    fail(Failure::malformed, "a chunk of the answer is longer than its size");
    return false;
  }
  _state = State::chunkSize;
  return true;
}

bool HttpAnswerReader::readTrailer() {
  const qsizetype before = _pos;
  const std::optional<QByteArrayView> text = line(maxHeadBytes);
  if (!text) return false;
  // Summed over the trailer's lines, because `line` limits just one of them and an endless run of
  // short lines would otherwise pass.
  _trailerBytes += _pos - before;
  if (_trailerBytes > maxHeadBytes) {
    fail(Failure::tooLarge, "the answer's trailer is too long");
    return false;
  }
  // Trailer fields are read past; a blank line ends the answer.
  if (text->isEmpty()) complete();
  return true;
}

// Queues the current answer and resets the per-answer state, so the next head starts fresh.
void HttpAnswerReader::complete() {
  const bool last = _current.closeAfter;
  _done.push_back(std::move(_current));
  _current = HttpAnswer();
  _remaining = 0;
  // Nothing after an answer that ends the connection belongs to anything.
  _state = last ? State::stopped : State::head;
}

// The first failure stands. Answers completed earlier stay in `_done` and can still be taken.
void HttpAnswerReader::fail(Failure kind, const char* why) {
  if (failed()) return;
  _failure = kind;
  _failureText = QString::fromLatin1(why);
  _state = State::stopped;
  _in.clear();
  _pos = 0;
}

}  // namespace lumex
