#pragma once
// One device signed in to the account.

#include <QDateTime>
#include <QString>

namespace lumex {

struct DeviceSession {
  QString id;
  QString name;
  // Upper case as the server names it, or the platform's own name.
  QString platform;
  QDateTime lastActive;
  bool isCurrent = false;

  DeviceSession copyWith(const QString& newName) const {
    DeviceSession out = *this;
    out.name = newName;
    return out;
  }

  friend bool operator==(const DeviceSession&, const DeviceSession&) = default;
};

}  // namespace lumex
