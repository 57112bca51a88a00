#pragma once
// The realtime sockets: one per device, bearer checked on the upgrade, JSON
// object frames only.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "base/json/json.h"
#include "testserver/server_store.h"

class QWebSocket;

namespace lumex::testserver {

class RealtimeHub : public QObject {
  Q_OBJECT
 public:
  // Largest frame and message a client may send; clients send only small
  // call frames (SDP included). A larger one closes the socket.
  static constexpr qint64 kMaxIncomingBytes = 1 << 20;

  explicit RealtimeHub(ServerStore& store, QObject* parent = nullptr);
  ~RealtimeHub() override;

  // Takes an upgraded socket: closes it unless its bearer names an active
  // device; replaces that device's previous socket; greets with "connected".
  void accept(std::unique_ptr<QWebSocket> socket);

  bool sendToDevice(const QString& deviceId, const Json& frame);
  bool sendRawToDevice(const QString& deviceId, const QString& text);
  // Sends to every connected device of the user but `exceptDeviceId`; answers
  // how many sockets got it.
  int sendToUser(const QString& userId, const Json& frame, const QString& exceptDeviceId = {});
  static Json syncFrame(const QString& kind, const Json& payload);

  void closeDevice(const QString& deviceId, const QString& reason);
  void closeAll();
  bool isConnected(const QString& deviceId) const { return _sockets.contains(deviceId); }
  bool userConnected(const QString& userId) const;
  QStringList connectedDeviceIds() const { return _sockets.keys(); }

  // Called after a device's socket opens or closes (not on replacement).
  std::function<void(const QString& userId, const QString& deviceId, bool connected)> onConnectionChanged;
  // Called with every JSON object frame a device sends.
  std::function<void(const QString& userId, const QString& deviceId, const Json& frame)> onFrame;

 private:
  void forget(QWebSocket* socket);

  ServerStore& _store;
  QHash<QString, QWebSocket*> _sockets;  // by device id
  QHash<QWebSocket*, QString> _deviceOfSocket;
};

}  // namespace lumex::testserver
