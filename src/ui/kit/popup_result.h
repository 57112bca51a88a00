#pragma once
// The answer of a dialog or bottom sheet, for C++ to await: a value, or
// none when the popup was dismissed (outside click, Escape, navigation).

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "platform/lifetime.h"

namespace lumex {

class PopupResult : public QObject {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit PopupResult(QObject* parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE void answer(const QVariant& value);
  Q_INVOKABLE void dismiss();
  bool settled() const { return _settled; }

  // Completes with the first answer, or none on dismissal. The caller keeps
  // `result` alive until then (the view-model owns it, QML only answers).
  static QCoro::Task<std::optional<QVariant>> wait(PopupResult* result);
  // Puts a fresh answer into `slot` (QML opens its popup on `changed`), waits
  // for it and empties the slot again. `slot` belongs to an owner that may
  // go away meanwhile: `alive` is its guard (none is answered once it is gone).
  static QCoro::Task<std::optional<QVariant>> ask(std::unique_ptr<PopupResult>& slot,
                                                  std::function<void()> changed, Lifetime::Guard alive);
  // The same for a file dialog, whose answer is a file URL (a plain text is
  // taken as a path): the local path chosen, or none.
  static QCoro::Task<std::optional<QString>> askLocalPath(std::unique_ptr<PopupResult>& slot,
                                                          std::function<void()> changed,
                                                          Lifetime::Guard alive);
  // A file dialog's answer as a local path.
  static QString localPathOf(const QVariant& answer);

 signals:
  void settledWith(const QVariant& value, bool answered);

 private:
  // `ask` itself: `ownerAlive` says whether the slot's owner still exists.
  static QCoro::Task<std::optional<QVariant>> _ask(std::unique_ptr<PopupResult>& slot,
                                                   std::function<void()> changed,
                                                   std::function<bool()> ownerAlive);
  static QCoro::Task<std::optional<QString>> _askLocalPath(QCoro::Task<std::optional<QVariant>> asked);

  bool _settled = false;
};

}  // namespace lumex
