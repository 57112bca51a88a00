#pragma once
// One pairwise box per receiving device: {"md":1,"boxes":{key: box JSON}}.
// A key is a peer's device id, or "self:" + the id of another device of the
// sender's own account. Used only when a message went to two or more devices.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <utility>
#include <vector>

namespace lumex {

// Device key → box JSON, in payload order.
using DeviceBoxes = std::vector<std::pair<QString, QString>>;

class MultiDeviceCipherPayload {
 public:
  static QString encode(const DeviceBoxes& boxes);

  // nullopt for anything but an object with "md" equal to 1 and an object
  // "boxes"; a bare pairwise box therefore gives nullopt. Keys and values are
  // read in their text form, order kept.
  static std::optional<DeviceBoxes> parseBoxes(QStringView text);

  // The box that most likely belongs to this device: its "self:" box for a
  // message from another own device, its own box for a peer's message, the
  // box of the key id's device, or the only box there is.
  static std::optional<QString> pickBoxJson(const DeviceBoxes& boxes,
                                            const std::optional<QString>& keyDeviceId, bool fromPeer,
                                            bool fromSelf, const QString& localDeviceId);

  // The boxes the receiving side tries, in order: the picked one, then (when
  // the sender is known) every non-empty peer box not already listed. Other
  // "self:" boxes are never tried.
  static QStringList candidateBoxJsons(const DeviceBoxes& boxes, const std::optional<QString>& keyDeviceId,
                                       bool fromPeer, bool fromSelf, const QString& localDeviceId);

 private:
  // Exact key first, then the first key equal when both are lower-cased.
  static std::optional<QString> _boxForDeviceId(const DeviceBoxes& boxes, const QString& deviceKey);
};

}  // namespace lumex
