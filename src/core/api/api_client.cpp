#include "core/api/api_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/api/download_thread.h"
#include "core/api/http_line.h"
#include "core/api/http_line_thread.h"
#include "core/api/net_log.h"
#include "core/api/url_encoding.h"
#include "core/config/app_config.h"
#include "core/crypto/background_worker.h"
#include "platform/completion.h"
#include "platform/disk_space.h"

namespace lumex {

std::function<void()> ApiClient::onDeviceRevoked;

namespace {

constexpr int maxGetRetries = 3;
// A successful answer at least this long is parsed on a worker: the pages
// and the sync log of a catch-up take tens of milliseconds to parse, and the
// UI thread answers meanwhile.
constexpr qsizetype offThreadParseBytes = 16 * 1024;
// Answers on the kept-alive line are small (status reports answer "{}").
constexpr qint64 maxLineAnswerBytes = 64 * 1024;

qint64 wholeSeconds(std::chrono::milliseconds timeout) {
  return std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Default ports count, so "https://host" and "https://host:443" are one origin.
int effectivePort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

// The charset parameter of a Content-Type value, lower case; empty when none.
QByteArray charsetOf(const QByteArray& contentType) {
  for (const QByteArray& part : contentType.split(';').mid(1)) {
    const qsizetype eq = part.indexOf('=');
    if (eq < 0) continue;
    if (part.left(eq).trimmed().toLower() != "charset") continue;
    QByteArray value = part.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
      value = value.mid(1, value.size() - 2);
    return value.toLower();
  }
  return {};
}

QStringConverter::Encoding encodingOf(const QByteArray& contentType) {
  const QByteArray charset = charsetOf(contentType);
  if (!charset.isEmpty()) {
    // An unknown charset reads as Latin-1, like an absent one.
    return QStringConverter::encodingForName(charset.constData()).value_or(QStringConverter::Latin1);
  }
  const QByteArray mime = contentType.split(';').first().trimmed().toLower();
  return mime == "application/json" ? QStringConverter::Utf8 : QStringConverter::Latin1;
}

// The usual answer, UTF-8 JSON without a byte order mark, parsed from its
// bytes as they are (the same JSON as through the decoder); none for
// anything else.
std::optional<Json> parsedAsSent(const QByteArray& body, const QByteArray& contentType) {
  if (body.isEmpty() || body.startsWith("\xEF\xBB\xBF")) return std::nullopt;
  if (encodingOf(contentType) != QStringConverter::Utf8) return std::nullopt;
  if (!QByteArrayView(body).isValidUtf8()) return std::nullopt;
  return parseJson(body);
}

QString decodeText(const QByteArray& body, const QByteArray& contentType) {
  QStringDecoder decoder(encodingOf(contentType), QStringConverter::Flag::Stateless);
  QString text = decoder.decode(body);
  if (decoder.hasError()) {
    throw ApiDecodingError(QStringLiteral("the answer is not valid text in its charset"));
  }
  return text;
}

// Takes what the reply holds unread. Each piece the reply was handed comes
// out as it is, without a copy, when it is taken as soon as it arrives.
void takeAvailable(QNetworkReply& reply, QList<QByteArray>& pieces) {
  for (qint64 available = reply.bytesAvailable(); available > 0; available = reply.bytesAvailable()) {
    QByteArray piece = reply.read(available);
    if (piece.isEmpty()) break;
    pieces.append(std::move(piece));
  }
}

// The body of an answer read as it came, in one array.
ApiClient::Answer withJoinedBody(ApiClient::Answer answer) {
  if (answer.bodyPieces.size() == 1) {
    answer.body = answer.bodyPieces.front();
  } else if (!answer.bodyPieces.isEmpty()) {
    qsizetype size = 0;
    for (const QByteArray& piece : std::as_const(answer.bodyPieces)) size += piece.size();
    answer.body.reserve(size);
    for (const QByteArray& piece : std::as_const(answer.bodyPieces)) answer.body.append(piece);
  }
  answer.bodyPieces.clear();
  return answer;
}

// At most `limit` UTF-16 units, never ending inside a surrogate pair.
QString leftWhole(const QString& text, qsizetype limit) {
  if (text.size() <= limit) return text;
  qsizetype cut = limit;
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut);
}

}  // namespace

ApiClient::ApiClient(SignedInSession& sessions, Clock& clock)
    : ApiClient(
          AppConfig::apiBaseUrl(), [&sessions]() { return sessions.readAccessToken(); }, clock) {}

ApiClient::ApiClient(const QString& baseUrl, AccessTokenSource tokenSource, Clock& clock)
    : _baseUrl(QString(baseUrl).remove(QRegularExpression(QStringLiteral("/+$")))),
      _baseOrigin(QUrl(_baseUrl)),
      _tokenSource(std::move(tokenSource)),
      _clock(clock),
      _network(std::make_unique<QNetworkAccessManager>()) {}

ApiClient::~ApiClient() { cancelRequests(); }

void ApiClient::cancelRequests() {
  _waits.cancelAll();
  // Nothing queued on the line goes out any more.
  if (_line) _line->dropAll();
}

QUrl ApiClient::_jsonUrl(const QString& path) const { return QUrl(_baseUrl + path); }

bool ApiClient::_isApiOrigin(const QUrl& url) const {
  return url.scheme().compare(_baseOrigin.scheme(), Qt::CaseInsensitive) == 0 &&
         url.host().compare(_baseOrigin.host(), Qt::CaseInsensitive) == 0 &&
         effectivePort(url) == effectivePort(_baseOrigin);
}

QCoro::Task<ApiClient::Headers> ApiClient::_headers(QUrl url, bool authenticate,
                                                    std::optional<QString> bearerToken) {
  Headers headers{{"Content-Type", "application/json"}};
  // The token is only ever sent to the API server itself.
  if (!_isApiOrigin(url)) co_return headers;
  std::optional<QString> token;
  if (bearerToken && !bearerToken->isEmpty()) {
    token = bearerToken;
  } else if (authenticate && _tokenSource) {
    const CancellableWaits::Guard guard = _waits.guard();
    token = co_await _tokenSource();
    // The client may have gone while the token was read.
    if (guard.cancelled()) throw RequestCancelledError();
  }
  if (token && !token->isEmpty()) headers.append({"Authorization", "Bearer " + token->toUtf8()});
  co_return headers;
}

QCoro::Task<ApiClient::Answer> ApiClient::_send(QByteArray verb, QUrl url, Headers headers, QByteArray body,
                                                std::chrono::milliseconds timeout, qint64 maxBody,
                                                bool keepPieces) {
  QNetworkRequest request(url);
  bool carriesToken = false;
  for (const auto& [name, value] : headers) {
    request.setRawHeader(name, value);
    carriesToken = carriesToken || name == "Authorization";
  }
  // A redirect must not carry the token to another server either.
  if (carriesToken) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  }
  if (_waits.cancelled()) throw RequestCancelledError();
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      _network->sendCustomRequest(request, verb, body), [](QNetworkReply* r) { r->deleteLater(); });
  // A capped answer is checked while it arrives, never once it is all held:
  // its announced length first, then what waits unread after each piece.
  // The socket is not read further than one byte past the cap meanwhile.
  const auto tooLarge = std::make_shared<bool>(false);
  const qint64 bodyCap = maxBody;
  if (bodyCap >= 0) {
    QNetworkReply* watched = reply.get();
    reply->setReadBufferSize(std::max<qint64>(maxBody + 1, 1));
    const auto refuse = [watched, tooLarge]() {
      if (*tooLarge) return;
      *tooLarge = true;
      watched->abort();
    };
    QObject::connect(watched, &QNetworkReply::metaDataChanged, watched, [watched, bodyCap, refuse]() {
      const QVariant length = watched->header(QNetworkRequest::ContentLengthHeader);
      if (length.isValid() && length.toLongLong() > bodyCap) refuse();
    });
    QObject::connect(watched, &QNetworkReply::readyRead, watched, [watched, bodyCap, refuse]() {
      if (watched->bytesAvailable() > bodyCap) refuse();
    });
  }
  // An answer without a cap is taken piece by piece as it arrives: read
  // whole at its end, a long one (a page, the sync log) was copied twice
  // over in one turn of the UI thread.
  const auto pieces = std::make_shared<QList<QByteArray>>();
  if (bodyCap < 0) {
    QNetworkReply* read = reply.get();
    QObject::connect(read, &QNetworkReply::readyRead, read,
                     [read, pieces]() { takeAvailable(*read, *pieces); });
  }

  const WaitEnd end = co_await _awaitReply(reply.get(), timeout);
  if (*tooLarge || (maxBody >= 0 && reply->bytesAvailable() > maxBody)) {
    QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);
    throw ResponseTooLargeError(maxBody);
  }
  if (end != WaitEnd::finished) {
    // A late answer is not wanted: drop the request.
    QObject::disconnect(reply.get(), nullptr, nullptr, nullptr);
    reply->abort();
    if (end == WaitEnd::cancelled) throw RequestCancelledError();
    throw RequestTimeoutError(wholeSeconds(timeout));
  }

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const auto error = reply->error();
  const bool transportFailed =
      error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
  if (!status.isValid() || transportFailed) throw ApiTransportError(error, reply->errorString());

  Answer answer;
  answer.status = status.toInt();
  answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  answer.contentType = reply->rawHeader("Content-Type");
  if (bodyCap >= 0) {
    answer.body = reply->readAll();
    co_return answer;
  }
  takeAvailable(*reply, *pieces);
  answer.bodyPieces = std::move(*pieces);
  if (!keepPieces) answer = withJoinedBody(std::move(answer));
  co_return answer;
}

QCoro::Task<WaitEnd> ApiClient::_awaitReply(QNetworkReply* reply, std::chrono::milliseconds timeout) {
  if (reply->isFinished()) co_return WaitEnd::finished;
  CancellableWaits::Wake wake = _waits.start();
  QObject::connect(reply, &QNetworkReply::finished, reply, [wake]() { wake->set(WaitEnd::finished); });
  auto timer = _clock.startTimer(timeout, reply, [wake]() { wake->set(WaitEnd::timedOut); });
  const WaitEnd end = co_await *wake;
  co_return end;
}

Json ApiClient::decode(const Answer& answer) { return _finishDecoding(answer, _parseBody(answer)); }

std::optional<Json> ApiClient::_parseBody(const Answer& answer) {
  std::optional<Json> data;
  if (std::optional<Json> parsed = parsedAsSent(answer.body, answer.contentType)) {
    if (parsed->is_object()) data = std::move(*parsed);
  } else if (const QString text = decodeText(answer.body, answer.contentType); !text.isEmpty()) {
    auto parsed = parseJsonText(text);
    if (!parsed) {
      throw ApiException(answer.status, QStringLiteral("invalid_server_response"),
                         Json{{"rawBody", toJson(leftWhole(text, 200))}});
    }
    if (parsed->is_object()) data = std::move(*parsed);
  }
  return data;
}

Json ApiClient::_finishDecoding(const Answer& answer, std::optional<Json> data) {
  if (isSuccess(answer.status)) return data ? std::move(*data) : Json::object();

  std::optional<QString> message;
  if (data) message = optionalText(*data, "message");
  if (data && !message) message = optionalText(*data, "error");
  if (!message) message = answer.reasonPhrase;

  if (answer.status == 401 && message == QLatin1String("device_revoked") && onDeviceRevoked) {
    onDeviceRevoked();
  }
  throw ApiException(answer.status, message, data);
}

std::chrono::milliseconds ApiClient::retryAfter(const ApiException& error) {
  qint64 seconds = 2;
  if (error.details()) {
    const Json* hint = member(*error.details(), "retryAfterSec");
    if (hint && hint->is_number_integer()) {
      // A whole number beyond the 64-bit range reads as no hint.
      if (const auto whole = integerValue(*hint)) seconds = std::clamp<qint64>(*whole, 1, 30);
    } else if (hint && hint->is_number()) {
      // Halves away from zero; clamped first so huge values stay in range.
      seconds = static_cast<qint64>(std::round(std::clamp(hint->get<double>(), 1.0, 30.0)));
    }
  }
  return std::chrono::milliseconds(std::clamp<qint64>(seconds * 1000, 250, 5000));
}

QCoro::Task<Json> ApiClient::getJson(QString path) { return _getJson(_jsonUrl(path)); }

QCoro::Task<Json> ApiClient::getJson(QString path, QueryParameters query) {
  QUrl url = _jsonUrl(path);
  QStringList parts;
  for (const auto& [name, value] : query) {
    parts.append(encodeQueryComponent(name) + QLatin1Char('=') + encodeQueryComponent(value));
  }
  url.setQuery(parts.isEmpty() ? QString() : parts.join(QLatin1Char('&')), QUrl::StrictMode);
  return _getJson(url);
}

QCoro::Task<Json> ApiClient::_getJson(QUrl url) {
  for (int attempt = 0;; ++attempt) {
    std::optional<std::chrono::milliseconds> wait;
    try {
      Headers headers = co_await _headers(url, true);
      const QByteArray noBody;
      const Answer answer = co_await _send("GET", url, headers, noBody, defaultTimeout, -1, true);
      qsizetype size = 0;
      for (const QByteArray& piece : answer.bodyPieces) size += piece.size();
      if (!isSuccess(answer.status) || size < offThreadParseBytes) co_return decode(withJoinedBody(answer));
      const CancellableWaits::Guard guard = _waits.guard();
      // The parse is work the user waits for (a catch-up, a chat's page): it
      // keeps the UI thread's priority rather than the lowered pool's. The
      // pieces are joined there too.
      // Handed back behind a pointer: the pool's future keeps its own copy of
      // a result, and a page of messages is not copied for it.
      auto parse = [answer]() {
        return std::make_shared<std::optional<Json>>(_parseBody(withJoinedBody(answer)));
      };
      const std::shared_ptr<std::optional<Json>> data = co_await runInForeground(std::move(parse));
      // Gone or cancelled meanwhile: its callers end as for any request
      // cancelled in flight.
      if (guard.cancelled()) throw RequestCancelledError();
      co_return _finishDecoding(answer, std::move(*data));
    } catch (const ApiException& error) {
      if (error.statusCode() != 429 || attempt >= maxGetRetries) throw;
      wait = retryAfter(error);
    }
    const bool slept = co_await _waits.sleep(_clock, *wait);
    if (!slept) throw RequestCancelledError();
  }
}

QCoro::Task<Json> ApiClient::postJson(QString path, Json body, bool auth,
                                      std::optional<QString> accessTokenOverride,
                                      std::chrono::milliseconds timeout) {
  const QUrl url = _jsonUrl(path);
  Headers headers = co_await _headers(url, auth, accessTokenOverride);
  const Answer answer = co_await _send("POST", url, headers, dumpJsonBytes(body), timeout);
  co_return decode(answer);
}

QCoro::Task<Json> ApiClient::postJsonOnLine(QString path, Json body,
                                            std::optional<QString> accessTokenOverride) {
  const QUrl url = _jsonUrl(path);
  Headers headers = co_await _headers(url, true, accessTokenOverride);
  const QByteArray bytes = dumpJsonBytes(body);
  if (!HttpLine::supports(_baseOrigin)) {
    const Answer answer = co_await _send("POST", url, headers, bytes, defaultTimeout);
    co_return decode(answer);
  }
  QStringList urls;
  urls.append(url.toString(QUrl::FullyEncoded));
  const std::vector<LineAnswer> answers =
      co_await _sendRunOnLine("POST", urls, headers, bytes, defaultTimeout);
  if (answers.front().error) std::rethrow_exception(answers.front().error);
  co_return decode(*answers.front().answer);
}

QCoro::Task<std::vector<std::exception_ptr>> ApiClient::postJsonRunOnLine(
    QStringList paths, Json body, std::optional<QString> accessTokenOverride) {
  std::vector<std::exception_ptr> outcomes;
  if (paths.isEmpty()) co_return outcomes;
  // Every path is on the API server: one set of headers serves them all.
  const QUrl first = _jsonUrl(paths.front());
  Headers headers = co_await _headers(first, true, accessTokenOverride);
  const QByteArray bytes = dumpJsonBytes(body);
  outcomes.reserve(paths.size());
  if (!HttpLine::supports(_baseOrigin)) {
    for (const QString& path : paths) {
      try {
        const QUrl url = _jsonUrl(path);
        const Answer answer = co_await _send("POST", url, headers, bytes, defaultTimeout);
        decode(answer);
        outcomes.emplace_back();
      } catch (...) {
        outcomes.push_back(std::current_exception());
      }
    }
    co_return outcomes;
  }
  // Read as addresses on the line's thread.
  QStringList urls;
  urls.reserve(paths.size());
  for (const QString& path : paths) urls.append(_baseUrl + path);
  const std::vector<LineAnswer> answers =
      co_await _sendRunOnLine("POST", urls, headers, bytes, defaultTimeout);
  for (const LineAnswer& given : answers) {
    if (given.error) {
      outcomes.push_back(given.error);
      continue;
    }
    try {
      decode(*given.answer);
      outcomes.emplace_back();
    } catch (...) {
      outcomes.push_back(std::current_exception());
    }
  }
  co_return outcomes;
}

QCoro::Task<std::vector<ApiClient::LineAnswer>> ApiClient::_sendRunOnLine(QByteArray verb, QStringList urls,
                                                                          Headers headers, QByteArray body,
                                                                          std::chrono::milliseconds timeout) {
  if (_waits.cancelled()) throw RequestCancelledError();
  if (!_line) _line = std::make_unique<HttpLineThread>(_baseOrigin, maxLineAnswerBytes);
  std::vector<HttpLineThread::Request> requests;
  requests.reserve(urls.size());
  for (const QString& url : urls) requests.push_back(HttpLineThread::Request{verb, url, body});
  const auto outcomes = std::make_shared<HttpLineThread::Outcomes>();
  CancellableWaits::Wake wake = _waits.start();
  HttpLineThread* line = _line.get();
  const quint64 run =
      line->sendRun(std::move(requests), headers, [wake, outcomes](HttpLineThread::Outcomes given) {
        *outcomes = std::move(given);
        wake->set(WaitEnd::finished);
      });
  // Whatever holds the connection up holds every request behind it too: the
  // run ends with the answers it has, the others fail as timed out.
  std::unique_ptr<TimerHandle> timer =
      _clock.startTimer(timeout, _network.get(), [line, run]() { line->abandonRun(run); });
  const WaitEnd end = co_await *wake;
  timer.reset();
  if (end != WaitEnd::finished) throw RequestCancelledError();
  std::vector<LineAnswer> answers(urls.size());
  for (std::size_t i = 0; i < answers.size() && i < outcomes->size(); ++i) {
    std::optional<HttpLine::Outcome>& outcome = (*outcomes)[i];
    LineAnswer& answer = answers[i];
    if (!outcome) {
      answer.error = std::make_exception_ptr(RequestTimeoutError(wholeSeconds(timeout)));
    } else if (outcome->tooLarge) {
      answer.error = std::make_exception_ptr(ResponseTooLargeError(maxLineAnswerBytes));
    } else if (!outcome->answer) {
      answer.error = std::make_exception_ptr(ApiTransportError(outcome->networkError, outcome->failure));
    } else {
      Answer made;
      made.status = outcome->answer->status;
      made.reasonPhrase = QString::fromLatin1(outcome->answer->reasonPhrase);
      made.contentType = std::move(outcome->answer->contentType);
      made.body = std::move(outcome->answer->body);
      answer.answer = std::move(made);
    }
  }
  co_return answers;
}

QCoro::Task<Json> ApiClient::_sendJson(QByteArray verb, QString path, QByteArray body) {
  const QUrl url = _jsonUrl(path);
  Headers headers = co_await _headers(url, true);
  const Answer answer = co_await _send(verb, url, headers, body, defaultTimeout);
  co_return decode(answer);
}

QCoro::Task<Json> ApiClient::patchJson(QString path, Json body) {
  return _sendJson("PATCH", std::move(path), dumpJsonBytes(body));
}

QCoro::Task<Json> ApiClient::putJson(QString path, Json body) {
  return _sendJson("PUT", std::move(path), dumpJsonBytes(body));
}

QCoro::Task<Json> ApiClient::deleteJson(QString path) {
  return _sendJson("DELETE", std::move(path), QByteArray());
}

QUrl ApiClient::resolveMediaUri(const QString& urlOrPath) const {
  if (urlOrPath.startsWith(QLatin1String("http"))) {
    const QUrl url(urlOrPath);
    const QString path = url.path(QUrl::FullyEncoded);
    if (path.contains(QLatin1String("/local-upload/")) || path.contains(QLatin1String("/local-download/"))) {
      return QUrl(_baseUrl + path);
    }
    return url;
  }
  return QUrl(_baseUrl + urlOrPath);
}

QCoro::Task<QByteArray> ApiClient::getBytes(QString urlOrPath, bool authenticate, qint64 maxBytes) {
  const QUrl url = resolveMediaUri(urlOrPath);
  Headers headers = co_await _headers(url, authenticate);
  headers.removeIf([](const auto& header) { return header.first == "Content-Type"; });
  const qint64 cap = std::max<qint64>(maxBytes, 0);
  const Answer answer = co_await _send("GET", url, headers, QByteArray(), byteTransferTimeout, cap);
  if (!isSuccess(answer.status)) throw ApiException(answer.status, answer.reasonPhrase);
  co_return answer.body;
}

namespace {

// What a download's wait shares with the download thread's answer.
struct DownloadWait {
  std::optional<DownloadThread::Outcome> outcome;
  // Set with the answer, or cancelled with the client's requests.
  CancellableWaits::Wake wake;
  bool abandoned = false;
};

// A wait whose frame is destroyed before the answer stops its download, and
// the late answer resumes nothing.
struct AbandonedDownloadStop {
  std::shared_ptr<DownloadWait> wait;
  std::weak_ptr<DownloadThread> downloads;
  quint64 id = 0;
  ~AbandonedDownloadStop() {
    if (wait->outcome) return;
    wait->abandoned = true;
    if (const auto thread = downloads.lock()) thread->cancel(id);
  }
};

}  // namespace

QCoro::Task<> ApiClient::downloadToFile(QString urlOrPath, bool authenticate, QString path, qint64 maxBytes) {
  const QUrl url = resolveMediaUri(urlOrPath);
  Headers headers = co_await _headers(url, authenticate);
  if (_waits.cancelled()) throw RequestCancelledError();
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) {
    if (name == "Content-Type") continue;
    request.setRawHeader(name, value);
    if (name == "Authorization") {
      request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                           QNetworkRequest::SameOriginRedirectPolicy);
    }
  }
  if (!_downloads) _downloads = std::make_shared<DownloadThread>();
  const auto wait = std::make_shared<DownloadWait>();
  wait->wake = _waits.start();
  DownloadThread::Done done = [wait](const DownloadThread::Outcome& outcome) {
    if (wait->abandoned || wait->wake->isSet()) return;
    wait->outcome = outcome;
    wait->wake->set(WaitEnd::finished);
  };
  const quint64 id = _downloads->start(request, path, maxBytes, std::move(done));
  const AbandonedDownloadStop stop{wait, _downloads, id};
  const std::weak_ptr<DownloadThread> downloads = _downloads;
  // The time-out aborts the download; its answer then says so.
  auto timer = _clock.startTimer(byteTransferTimeout, _network.get(), [downloads, id]() {
    if (const auto thread = downloads.lock()) thread->cancel(id);
  });
  const WaitEnd end = co_await *wait->wake;
  timer.reset();
  // Leaving stops the download and removes its file.
  if (end != WaitEnd::finished) throw RequestCancelledError();
  const DownloadThread::Outcome outcome = *wait->outcome;
  using Kind = DownloadThread::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::done:
      break;
    case Kind::refused:
      if (outcome.outOfSpace) throw DiskFullError(outcome.refusal);
      throw std::runtime_error(outcome.refusal);
    case Kind::cancelled:
      throw RequestTimeoutError(wholeSeconds(byteTransferTimeout));
    case Kind::transportFailed:
      throw ApiTransportError(outcome.error, outcome.errorString);
    case Kind::statusRefused:
      throw ApiException(outcome.status, outcome.reasonPhrase);
  }
}

namespace {

// The message of a refused byte upload: the body's "message" or "error" when
// it is a JSON object with a non-empty one, else the reason phrase.
QString uploadErrorMessage(const ApiClient::Answer& answer) {
  try {
    const QString text = decodeText(answer.body, answer.contentType);
    if (!text.isEmpty()) {
      if (auto data = parseJsonText(text); data && data->is_object()) {
        std::optional<QString> message = optionalText(*data, "message");
        if (!message) message = optionalText(*data, "error");
        if (message && !message->isEmpty()) return *message;
      }
    }
  } catch (const ApiDecodingError&) {
    // A body in no text encoding says nothing: the reason phrase stands.
    qCDebug(lumexNetLog) << "an upload refusal's body did not decode";
  }
  return answer.reasonPhrase;
}

}  // namespace

QCoro::Task<> ApiClient::putBytes(QString urlOrPath, bool authenticate, QByteArray bytes,
                                  QString contentType) {
  const QUrl url = resolveMediaUri(urlOrPath);
  Headers headers = co_await _headers(url, authenticate);
  headers.removeIf([](const auto& header) { return header.first == "Content-Type"; });
  headers.prepend({"Content-Type", contentType.toUtf8()});
  const Answer answer = co_await _send("PUT", url, headers, bytes, byteTransferTimeout);
  if (!isSuccess(answer.status)) throw ApiException(answer.status, uploadErrorMessage(answer));
}

}  // namespace lumex
