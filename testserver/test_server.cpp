/*
 * Runs the test server inside a Qt object. The constructor builds the core and the HTTP front,
 * start opens the data folder and the port, and the remaining methods read or change the core
 * directly for C++ tests. With an empty dataDir, files go to a temporary folder and no database is
 * opened; otherwise the state is loaded from that folder under a lock. baseUrl is of use only
 * after start has succeeded, as the port is 0 until then.
 */
#include "testserver/test_server.h"

#include <QDir>

#include "testserver/http_front.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"

namespace lumex::testserver {

TestServer::TestServer(TestServerOptions options, QObject* parent) : QObject(parent) {
  QString filesDir;
  if (options.dataDir.isEmpty()) {
    _scratch = std::make_unique<QTemporaryDir>();
    filesDir = _scratch->path();
  } else {
    filesDir = QDir(options.dataDir).filePath(QStringLiteral("files"));
  }
  // The options are moved away here, so filesDir has to be worked out above; later code reads them
  // from _core->options.
  _core = std::make_unique<ServerCore>(std::move(options));
  _core->filesDir = filesDir;
  _front = std::make_unique<HttpFront>(*_core);
  // Both hooks reach into _front, which is why the destructor clears them before it destroys the
  // front.
  _core->onReset = [this] { _front->dropHeld(); };
  _core->onReleaseHeld = [this] { _front->releaseHeld(); };
  // Sign-in code messages delete themselves even when nobody calls.
  _housekeeping = new QTimer(this);
  connect(_housekeeping, &QTimer::timeout, this, [this] { _core->housekeeping(); });
  _housekeeping->start(15'000);
}

// The order matters: the hooks go first, then the sockets are closed while front and core both
// exist, and the front goes before the core it was built on.
TestServer::~TestServer() {
  _core->onReset = nullptr;
  _core->onReleaseHeld = nullptr;
  _core->hub.closeAll();
  _front.reset();
}

// Once the server is listening, a further call returns true and ignores its argument. After a
// failure _port is still 0, so start can be tried again.
bool TestServer::start(quint16 port) {
  if (_port != 0) return true;
  const QString dataDir = _core->options.dataDir;
  if (!QDir().mkpath(_core->filesDir)) {
    _error = QStringLiteral("cannot create %1").arg(_core->filesDir);
    return false;
  }
  // A retry after a failed listen finds the database open already, and neither loads nor locks a
  // second time.
  if (!dataDir.isEmpty() && !_core->database) {
    // Codes and token digests are in there: the owner only.
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A second server on the same folder would overwrite the first one's state.
    _lock = std::make_unique<QLockFile>(QDir(dataDir).filePath(QStringLiteral("server.lock")));
    // Zero means no waiting: a folder in use fails at once.
    if (!_lock->tryLock(0)) {
      _error = QStringLiteral("%1 is in use by another lumex-testserver").arg(dataDir);
      _lock.reset();
      return false;
    }
    auto database = ServerDatabase::open(dataDir, &_error);
    if (!database || !database->load(_core->store, &_error)) return false;
    // Attached only after a complete load, so a failed one leaves it null and the next start loads
    // again.
    _core->database = std::move(database);
    _core->afterLoad();
  }
  _port = _front->listen(port);
  if (_port == 0) {
    _error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port);
    return false;
  }
  _core->baseUrl = baseUrl().toString();
  // Also ends calls whose ring time ran out while the server was down.
  _core->housekeeping();
  return true;
}

QUrl TestServer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port)); }

// The phone has to match the stored key exactly. The code may no longer be usable; only its text
// is returned.
std::optional<QString> TestServer::lastSignInCode(const QString& phone) const {
  auto it = _core->store.phoneAuth.find(phone);
  if (it == _core->store.phoneAuth.end() || it->second.lastCode.isEmpty()) return std::nullopt;
  return it->second.lastCode;
}

std::optional<QString> TestServer::lastEmailCode(const QString& phone) const {
  const QString code = _core->store.lastEmailCodeByPhone.value(phone);
  if (code.isEmpty()) return std::nullopt;
  return code;
}

void TestServer::reset() { _core->reset(); }

void TestServer::advanceClock(qint64 seconds) { _core->store.offsetMicros += seconds * 1'000'000; }

int TestServer::connectedSockets() const { return static_cast<int>(_core->hub.connectedDeviceIds().size()); }

// An unknown id, an unfinished upload and an unreadable file all give nullopt; an uploaded file of
// zero bytes gives an empty array.
std::optional<QByteArray> TestServer::storedFileBytes(const QString& fileId) const {
  auto it = _core->store.files.find(fileId);
  if (it == _core->store.files.end() || !it->second.uploaded) return std::nullopt;
  QFile file(_core->storedFilePath(it->second));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

Json TestServer::storedMessages(const QString& chatId) const {
  return TestControlRoutes::messagesOf(*_core, chatId);
}

}  // namespace lumex::testserver
