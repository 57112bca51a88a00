#pragma once
// The one road from the app to the server's JSON API and to the byte
// transfers of attachments and avatars.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "core/api/api_exception.h"
#include "core/api/signed_in_session.h"
#include "platform/cancellable_waits.h"
#include "platform/clock.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace lumex {

// Reads the active account's access token; none when nobody is signed in.
using AccessTokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

// Query parameters in the order they are sent.
using QueryParameters = QList<std::pair<QString, QString>>;

class DownloadThread;
class HttpLineThread;

class ApiClient {
 public:
  static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(30);
  static constexpr std::chrono::milliseconds byteTransferTimeout = std::chrono::seconds(120);

  // Talks to the configured API server with the active account's token.
  explicit ApiClient(SignedInSession& sessions, Clock& clock = Clock::system());
  // `baseUrl` is the API base URL (trailing "/" removed here); `tokenSource`
  // is read anew for every authenticated request.
  ApiClient(const QString& baseUrl, AccessTokenSource tokenSource, Clock& clock = Clock::system());
  // Cancels what is still in flight (see cancelRequests).
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const QString& baseUrl() const { return _baseUrl; }

  // Drops every request in flight and every retry wait: their callers
  // resume at once with RequestCancelledError, and later requests fail the
  // same way without reaching the network. The owner of the callers runs it
  // before it goes, so no caller stays suspended on a reply that never comes.
  void cancelRequests();

  // Signs the active account out after the server said this device is
  // revoked. Shared by every instance; unset until the registry installs it.
  static std::function<void()> onDeviceRevoked;

  // Operations take plain parameters, never aggregates: GCC 12 destroys an
  // aggregate temporary twice when it is built inside a co_await expression.
  //
  // Without `query` the path's own query stays; with it, it is replaced.
  QCoro::Task<Json> getJson(QString path);
  QCoro::Task<Json> getJson(QString path, QueryParameters query);
  // `accessTokenOverride` is sent as the bearer token whatever `auth` says
  // (the logout of an account that may not be the active one).
  QCoro::Task<Json> postJson(QString path, Json body, bool auth = false,
                             std::optional<QString> accessTokenOverride = std::nullopt,
                             std::chrono::milliseconds timeout = defaultTimeout);
  // A small POST that may safely reach the server twice, on the kept-alive
  // line (see HttpLine), for requests sent in runs such as message status
  // reports; authenticated, with `accessTokenOverride` as for postJson.
  // An answer over 64 KB fails with ResponseTooLargeError.
  QCoro::Task<Json> postJsonOnLine(QString path, Json body, std::optional<QString> accessTokenOverride);
  // A run of such POSTs, one per path on the API server, all with `body`,
  // handed to the line's thread at once: one outcome per path, in order,
  // empty when it succeeded, else what postJsonOnLine would have thrown.
  // Throws RequestCancelledError when the client's requests are cancelled.
  QCoro::Task<std::vector<std::exception_ptr>> postJsonRunOnLine(QStringList paths, Json body,
                                                                 std::optional<QString> accessTokenOverride);
  QCoro::Task<Json> patchJson(QString path, Json body);
  QCoro::Task<Json> putJson(QString path, Json body);
  QCoro::Task<Json> deleteJson(QString path);

  // The whole body in memory, which is why a cap is required: an answer
  // that announces or delivers more than `maxBytes` is dropped at once and
  // fails with ResponseTooLargeError.
  QCoro::Task<QByteArray> getBytes(QString urlOrPath, bool authenticate, qint64 maxBytes);
  QCoro::Task<> putBytes(QString urlOrPath, bool authenticate, QByteArray bytes, QString contentType);
  // GET of a file straight into `path` (created or replaced), never holding
  // the body in memory; the body is read and written on the download thread.
  // An answer longer than `maxBytes`, a refused status or a failed write fail
  // like getBytes and remove the file, and so does the owner abandoning the
  // wait. A write that fails for lack of room is a DiskFullError.
  QCoro::Task<> downloadToFile(QString urlOrPath, bool authenticate, QString path, qint64 maxBytes);

  // The address of a byte transfer: addresses into the server's own file
  // store always go to the API server; other absolute addresses stay as
  // they are; anything else is a path on the API server.
  QUrl resolveMediaUri(const QString& urlOrPath) const;

  // The wait before retrying a GET answered 429, from the error's details.
  static std::chrono::milliseconds retryAfter(const ApiException& error);

  struct Answer {
    int status = 0;
    QString reasonPhrase;
    QByteArray contentType;
    QByteArray body;
    // An answer read as it came (see _send): its body in the pieces the
    // reply handed over, `body` empty until they are joined.
    QList<QByteArray> bodyPieces;
  };
  // Answer to data or exception (a JSON object, or an empty object).
  static Json decode(const Answer& answer);

 private:
  // The two halves of decode: the body's JSON object, if any (throws on a
  // body that is not JSON), and the answer to data or exception.
  static std::optional<Json> _parseBody(const Answer& answer);
  static Json _finishDecoding(const Answer& answer, std::optional<Json> data);

  using Headers = QList<std::pair<QByteArray, QByteArray>>;

  QUrl _jsonUrl(const QString& path) const;
  bool _isApiOrigin(const QUrl& url) const;
  QCoro::Task<Headers> _headers(QUrl url, bool authenticate, std::optional<QString> bearerToken = {});
  // `maxBody` >= 0 caps the answer's body (see getBytes). With `keepPieces`
  // an answer without a cap keeps its body in the pieces it came in.
  QCoro::Task<Answer> _send(QByteArray verb, QUrl url, Headers headers, QByteArray body,
                            std::chrono::milliseconds timeout, qint64 maxBody = -1, bool keepPieces = false);
  // One per request of a run on the line: its answer, or why it has none.
  struct LineAnswer {
    std::optional<Answer> answer;
    std::exception_ptr error;
  };
  // `urls` are addresses on the API server, read on the line's thread.
  QCoro::Task<std::vector<LineAnswer>> _sendRunOnLine(QByteArray verb, QStringList urls, Headers headers,
                                                      QByteArray body, std::chrono::milliseconds timeout);
  // Finished, timed out, or cancelled with the client.
  QCoro::Task<WaitEnd> _awaitReply(QNetworkReply* reply, std::chrono::milliseconds timeout);
  QCoro::Task<Json> _sendJson(QByteArray verb, QString path, QByteArray body);
  QCoro::Task<Json> _getJson(QUrl url);

  QString _baseUrl;
  QUrl _baseOrigin;
  AccessTokenSource _tokenSource;
  Clock& _clock;
  std::unique_ptr<QNetworkAccessManager> _network;
  // Started with the first request sent on it.
  std::unique_ptr<HttpLineThread> _line;
  // Started with the first download; waits hold it weakly.
  std::shared_ptr<DownloadThread> _downloads;
  // Declared last: cancelled first, while the network manager still lives.
  CancellableWaits _waits;
};

}  // namespace lumex
