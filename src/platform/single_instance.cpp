#include "platform/single_instance.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <stdexcept>

#include "platform/log.h"

namespace lumex {

namespace {

const QByteArray activateMessage = QByteArrayLiteral("activate\n");
constexpr int handshakeMs = 2000;
// A lock file that names no process was left by a copy killed while making
// it; past this age no live copy can still be about to write its id there.
constexpr qint64 unnamedLockStaleMs = 3000;

bool isUnnamedAndOld(QLockFile& lock, const QString& path) {
  qint64 pid = 0;
  QString host;
  QString app;
  if (lock.getLockInfo(&pid, &host, &app)) return false;
  const QFileInfo info(path);
  return info.exists() && info.lastModified().msecsTo(QDateTime::currentDateTimeUtc()) > unnamedLockStaleMs;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), _folder(std::move(folder)), _lock(_folder + QLatin1Char('/') + lockFileName) {
  // Only a lock whose process is gone is stale, never one that is merely old.
  _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (_server) _server->close();
}

bool SingleInstance::acquire() {
  const QString socketPath = _folder + QLatin1Char('/') + socketFileName;
  if (_lock.tryLock(0)) return true;
  if (_lock.error() == QLockFile::LockFailedError &&
      isUnnamedAndOld(_lock, _folder + QLatin1Char('/') + lockFileName) && _lock.removeStaleLockFile() &&
      _lock.tryLock(0))
    return true;
  if (_lock.error() != QLockFile::LockFailedError)
    throw std::runtime_error("cannot take the lock file in " + _folder.toStdString());
  if (!askRunningCopy(socketPath))
    qCWarning(lumexPlatformLog) << "the running copy did not answer on" << socketPath;
  return false;
}

void SingleInstance::listen() {
  if (_server || !_lock.isLocked()) return;
  const QString socketPath = _folder + QLatin1Char('/') + socketFileName;
  // Holding the lock, any socket file left is a dead copy's.
  QLocalServer::removeServer(socketPath);
  _server = new QLocalServer(this);
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!_server->listen(socketPath)) {
    // Still the one running copy; a second one just cannot raise our window.
    qCWarning(lumexPlatformLog) << "cannot listen on" << socketPath << _server->errorString();
    return;
  }
  connect(_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Only the one fixed message is understood; anything else is dropped.
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > activateMessage.size()) socket->abort();
          return;
        }
        if (socket->readLine(activateMessage.size() + 1) == activateMessage) {
          socket->write("ok\n");
          emit activationRequested();
        }
        socket->disconnectFromServer();
      });
    }
  });
}

bool SingleInstance::askRunningCopy(const QString& socketPath) {
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(handshakeMs)) return false;
  socket.write(activateMessage);
  if (!socket.waitForBytesWritten(handshakeMs)) return false;
  // The answer says the window was asked for before we leave.
  return socket.waitForReadyRead(handshakeMs) && socket.readLine(8) == "ok\n";
}

}  // namespace lumex
