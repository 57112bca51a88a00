/*
 * Turns a host name into a label for this device, with the platform's name as the fallback when
 * nothing telling is left.
 */
#include "platform/platform_name.h"

#include <QSysInfo>

#include "base/text/foreign_text.h"

namespace lumex {

QString deviceNameFromHost(const QString& hostName) {
  constexpr qsizetype maxLength = 64;
  QString name = ForeignText::forNotification(hostName).simplified();
  // The cut can fall right after a space, so the end is trimmed again.
  if (name.size() > maxLength) name = name.left(maxLength).trimmed();
  // "localhost" names no computer.
  if (name.isEmpty() || name.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
      name.startsWith(QStringLiteral("localhost."), Qt::CaseInsensitive))
    return platformName;
  return name;
}

QString thisDeviceName() { return deviceNameFromHost(QSysInfo::machineHostName()); }

}  // namespace lumex
