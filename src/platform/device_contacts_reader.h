#pragma once
// The device's own phone book. This platform has none: reading yields no rows
// and no permission is needed.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

namespace lumex {

// One row of a phone book as the book gives it (the phone not normalised).
struct PhoneBookEntry {
  QString name;
  QString phone;
};

class DeviceContactsReader {
 public:
  static QCoro::Task<QList<PhoneBookEntry>> readAll();
  static QCoro::Task<bool> ensurePermission();
};

}  // namespace lumex
