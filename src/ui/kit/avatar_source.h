#pragma once
// Where avatar bytes come from: the API client's byte transfer with the
// account's bearer token where asked. The service registry implements it
// and puts it in the screens' context (ui/kit/screen_context.h).

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <optional>

namespace lumex {

class AvatarSource {
 public:
  virtual ~AvatarSource() = default;
  virtual QString apiBaseUrl() const = 0;
  // Never holds more than `maxBytes` of the body: a longer answer fails
  // while it arrives.
  virtual QCoro::Task<QByteArray> getBytes(QString url, bool authenticate, qint64 maxBytes) = 0;
  virtual QCoro::Task<std::optional<QString>> readActiveUserId() = 0;
};

}  // namespace lumex
