/*
 * Keeps one registered socket per device and carries JSON frames between these sockets and the
 * rest of the server. accept checks the upgrade and enters the socket in two hashes that mirror
 * each other and must change together: device id to socket for sending, socket to device id for
 * incoming frames and disconnects. A socket leaves them through forget when the connection drops,
 * through closeDevice when the server ends it, or through accept when a newer one takes over. The
 * last two cut its signals before closing, so that forget does not run as well.
 */
#include "testserver/realtime_hub.h"

#include <QNetworkRequest>
#include <QWebSocket>

namespace lumex::testserver {

RealtimeHub::RealtimeHub(ServerStore& store, QObject* parent) : QObject(parent), _store(store) {}

RealtimeHub::~RealtimeHub() {
  // Sockets are children of the hub; drop the callbacks first so their
  // disconnect signals do not reach a half-destroyed server.
  onConnectionChanged = nullptr;
  onFrame = nullptr;
  // The connected lambdas use the two hashes, which are destroyed before QObject deletes the child
  // sockets, so the signals are cut while the hashes still exist.
  for (QWebSocket* socket : _deviceOfSocket.keys()) socket->disconnect(this);
}

void RealtimeHub::accept(std::unique_ptr<QWebSocket> owned) {
  // Ownership passes from the unique_ptr to the Qt parent, so each early return below has to
  // schedule the deletion itself.
  QWebSocket* socket = owned.release();
  socket->setParent(this);
  socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
  socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
  if (socket->requestUrl().path() != QLatin1String("/v1/ws")) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not_found"));
    socket->deleteLater();
    return;
  }
  const QByteArray header = socket->request().rawHeader("Authorization").trimmed();
  QString token;
  // The scheme is matched exactly, capital B and one space included; mid(7) cuts off those seven
  // characters. With any other header the token stays empty.
  if (header.startsWith("Bearer ")) token = QString::fromUtf8(header.mid(7).trimmed());
  DeviceRecord* device = _store.deviceByToken(token);
  if (!device || !device->active()) {
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, device && device->revoked
                                                                   ? QStringLiteral("device_revoked")
                                                                   : QStringLiteral("unauthorized"));
    socket->deleteLater();
    return;
  }
  const QString deviceId = device->id;
  const QString userId = device->userId;
  const bool replacing = _sockets.contains(deviceId);
  if (replacing) {
    QWebSocket* old = _sockets.take(deviceId);
    _deviceOfSocket.remove(old);
    // Cut before close, so the old socket's disconnect cannot reach forget and report the device
    // as offline while its new socket takes over.
    old->disconnect(this);
    old->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("replaced"));
    old->deleteLater();
  }
  _sockets.insert(deviceId, socket);
  _deviceOfSocket.insert(socket, deviceId);

  connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
    const QString id = _deviceOfSocket.value(socket);
    if (id.isEmpty()) return;
    auto frame = parseJsonObject(text.toUtf8());
    if (!frame) return;  // only JSON objects are frames
    // Looked up again for each frame, so a device that turns inactive while its socket is open has
    // its frames ignored from then on.
    const DeviceRecord* sender = _store.device(id);
    if (!sender || !sender->active()) return;
    if (onFrame) onFrame(sender->userId, id, *frame);
  });
  connect(socket, &QWebSocket::disconnected, this, [this, socket] { forget(socket); });

  // Sent ahead of the callback, so the greeting precedes any frame the callback sends to this
  // device.
  socket->sendTextMessage(dumpJsonText(Json{{"type", "connected"}}));
  if (!replacing && onConnectionChanged) onConnectionChanged(userId, deviceId, true);
}

void RealtimeHub::forget(QWebSocket* socket) {
  const QString deviceId = _deviceOfSocket.take(socket);
  socket->deleteLater();
  // Goes on only if this socket is still the device's current one; a stale socket must not remove
  // its successor or report the device offline.
  if (deviceId.isEmpty() || _sockets.value(deviceId) != socket) return;
  _sockets.remove(deviceId);
  const DeviceRecord* device = _store.device(deviceId);
  if (device && onConnectionChanged) onConnectionChanged(device->userId, deviceId, false);
}

bool RealtimeHub::sendToDevice(const QString& deviceId, const Json& frame) {
  return sendRawToDevice(deviceId, dumpJsonText(frame));
}

// True means that the device had a registered socket, not that the text arrived.
bool RealtimeHub::sendRawToDevice(const QString& deviceId, const QString& text) {
  QWebSocket* socket = _sockets.value(deviceId);
  if (!socket) return false;
  socket->sendTextMessage(text);
  return true;
}

// Sockets are indexed by device alone, so this walks all of them and asks the store for each
// owner.
int RealtimeHub::sendToUser(const QString& userId, const Json& frame, const QString& exceptDeviceId) {
  int sent = 0;
  for (auto it = _sockets.cbegin(); it != _sockets.cend(); ++it) {
    if (it.key() == exceptDeviceId) continue;
    const DeviceRecord* device = _store.device(it.key());
    if (!device || device->userId != userId) continue;
    it.value()->sendTextMessage(dumpJsonText(frame));
    ++sent;
  }
  return sent;
}

Json RealtimeHub::syncFrame(const QString& kind, const Json& payload) {
  Json frame = Json::object();
  frame["type"] = "sync";
  frame["kind"] = kind.toStdString();
  frame["payload"] = payload;
  return frame;
}

// Does the work of forget itself, since the signals are cut before close: both hashes are cleared
// and the disconnect is reported once. A device without a socket is ignored.
void RealtimeHub::closeDevice(const QString& deviceId, const QString& reason) {
  QWebSocket* socket = _sockets.take(deviceId);
  if (!socket) return;
  _deviceOfSocket.remove(socket);
  socket->disconnect(this);
  socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
  socket->deleteLater();
  const DeviceRecord* device = _store.device(deviceId);
  if (device && onConnectionChanged) onConnectionChanged(device->userId, deviceId, false);
}

void RealtimeHub::closeAll() {
  // Works on a copy of the ids because closeDevice removes entries from _sockets.
  const QStringList ids = _sockets.keys();
  for (const QString& id : ids) closeDevice(id, QStringLiteral("reset"));
}

bool RealtimeHub::userConnected(const QString& userId) const {
  for (auto it = _sockets.cbegin(); it != _sockets.cend(); ++it) {
    const DeviceRecord* device = _store.device(it.key());
    if (device && device->userId == userId) return true;
  }
  return false;
}

}  // namespace lumex::testserver
