#pragma once
// Saving a copy of a local media file where the user picks.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

namespace lumex {

enum class SaveMediaResult { saved, cancelled, missing, failed };

// The native save dialog: a title and a suggested name in, the chosen path
// out (none or blank when the user closed it). The screens give the real
// dialog; tests give their own.
using SaveLocationPicker =
    std::function<QCoro::Task<std::optional<QString>>(QString title, QString suggestedName)>;

class SaveMedia {
 public:
  static inline const QString dialogTitle = QStringLiteral("Сохранить файл");

  // `path` may be a memory path (MemoryMedia). Missing without asking when
  // no file is at `path`; the copy replaces a
  // file at the chosen place only once it is complete. A chosen name
  // without a folder goes to the default folder; saved means the file is
  // there afterwards.
  static QCoro::Task<SaveMediaResult> save(QString path, QString suggestedName, SaveLocationPicker picker);
  // Where the save dialog starts: the desktop's download folder, made when
  // it is missing, else the home folder.
  static QString defaultFolder();
  // The absolute path a chosen location means (see save).
  static QString resolveChosen(const QString& chosen);
};

}  // namespace lumex
