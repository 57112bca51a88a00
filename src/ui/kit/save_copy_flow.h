#pragma once
// Saving a copy of a local file where the user picks, as every screen that
// offers "Сохранить" does it: the save dialog's question (opened on the
// desktop's download folder with a suggested name), the copy written off the
// UI thread, and a snack that says how it went. Work that waited goes on only
// while the flow's owner is still there.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class SaveCopyFlow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a screen's view-model owns its save flow")
  // The save dialog's question (a file URL), null while not asked.
  Q_PROPERTY(lumex::PopupResult* answer READ answer NOTIFY questionChanged FINAL)
  // Where the dialog starts, the suggested name (never a path) and the
  // suggested file there.
  Q_PROPERTY(QUrl folder READ folder NOTIFY questionChanged FINAL)
  Q_PROPERTY(QString suggestedName READ suggestedName NOTIFY questionChanged FINAL)
  Q_PROPERTY(QUrl suggestedUrl READ suggestedUrl NOTIFY questionChanged FINAL)

 public:
  static inline const QString savedText = QStringLiteral("Файл сохранён");
  static inline const QString failedText = QStringLiteral("Не удалось сохранить файл");

  // `missingText` is what the owner's screen says of a file that is not there.
  SaveCopyFlow(QString missingText, QObject* parent);
  ~SaveCopyFlow() override;

  PopupResult* answer() const { return _answer.get(); }
  // The dialog is open: another save waits for it to close.
  bool asking() const { return _answer != nullptr; }
  QUrl folder() const;
  QString suggestedName() const { return _suggestedName; }
  QUrl suggestedUrl() const;

  // Asks where and writes the copy of `path` (a memory path too); says
  // "Файл сохранён", the missing text or "Не удалось сохранить файл" with
  // `snack`, nothing when the dialog was closed. Does nothing while a save
  // is being asked.
  QCoro::Task<> save(QString path, QString suggestedName);

 signals:
  void questionChanged();
  void snack(const QString& text);

 private:
  QCoro::Task<std::optional<QString>> _askLocation(Lifetime::Guard alive, QString suggestedName);

  QString _missingText;
  std::unique_ptr<PopupResult> _answer;
  QString _suggestedName;
  Lifetime _lifetime;
};

}  // namespace lumex
