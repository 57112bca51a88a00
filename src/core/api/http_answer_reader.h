#pragma once
// Reads the HTTP/1.1 answers of one connection, in order, from its bytes as
// they arrive in pieces of any size. Every size is bounded before anything
// is held: a head (status line and header lines) of at most `maxHeadBytes`
// and `maxHeaderLines` lines, a body of at most the caller's cap, a chunk
// size line of at most `maxChunkLineBytes`. A malformed answer, or one over
// a bound, stops the reader for good (`failed`): the bytes after it cannot
// be told apart from the rest of it, so the connection is not used again.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <deque>
#include <optional>

namespace lumex {

// A name of a method or header field: one or more of HTTP's token bytes.
bool isHttpToken(QByteArrayView text);

struct HttpAnswer {
  int status = 0;
  QByteArray reasonPhrase;
  QByteArray contentType;
  QByteArray body;
  // The server ends the connection after this answer.
  bool closeAfter = false;
};

class HttpAnswerReader {
 public:
  static constexpr qsizetype maxHeadBytes = 16 * 1024;
  static constexpr int maxHeaderLines = 100;
  static constexpr qsizetype maxChunkLineBytes = 1024;

  enum class Failure { none, malformed, tooLarge };

  explicit HttpAnswerReader(qint64 maxBodyBytes);

  // Bytes read from the connection, in order.
  void feed(QByteArrayView bytes);
  // The connection ended: an answer whose body runs to the end of the
  // stream is complete now; any other answer cut short is a failure.
  void endOfStream();

  // The oldest complete answer not taken yet.
  std::optional<HttpAnswer> take();
  bool hasAnswer() const { return !_done.empty(); }

  Failure failure() const { return _failure; }
  bool failed() const { return _failure != Failure::none; }
  // Why, in English, for logs and errors.
  const QString& failureText() const { return _failureText; }
  // Part of an answer has been read and it is not complete yet.
  bool midAnswer() const { return _state == State::head ? _pos < _in.size() : _state != State::stopped; }

 private:
  enum class State { head, sizedBody, chunkSize, chunkData, chunkEnd, trailer, untilClose, stopped };

  void run();
  bool readHead();
  bool readSizedBody();
  bool readChunkSize();
  bool readChunkData();
  bool readChunkEnd();
  bool readTrailer();
  // The next line ending in LF (CR before it dropped), at most `limit`
  // bytes; none while it is not all here (or on failure).
  std::optional<QByteArrayView> line(qsizetype limit);
  void complete();
  void fail(Failure kind, const char* why);
  bool appendBody(QByteArrayView bytes);
  // Takes up to `_remaining` bytes of the body; true once none remain.
  bool takeRemaining();

  const qint64 _maxBody;
  QByteArray _in;
  qsizetype _pos = 0;
  State _state = State::head;
  HttpAnswer _current;
  qint64 _remaining = 0;
  qsizetype _trailerBytes = 0;
  // How much of the waiting head was searched for its end already.
  qsizetype _headScanned = 0;
  std::deque<HttpAnswer> _done;
  Failure _failure = Failure::none;
  QString _failureText;
};

}  // namespace lumex
