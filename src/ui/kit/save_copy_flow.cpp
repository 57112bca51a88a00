/*
 * Runs one save from question to snack. save hands SaveMedia a picker; when that is called,
 * _askLocation publishes the name and the question for QML and waits for the path. The result then
 * selects the text to show. A lifetime guard travels along, and is checked after a wait before
 * members are used again.
 */
#include "ui/kit/save_copy_flow.h"

#include <QDir>
#include <functional>
#include <utility>

#include "features/chats/media/save_media.h"

namespace lumex {

SaveCopyFlow::SaveCopyFlow(QString missingText, QObject* parent)
    : QObject(parent), _missingText(std::move(missingText)) {}

SaveCopyFlow::~SaveCopyFlow() {
  // Ended before the dismissal, so the waiter finds its owner gone and leaves `_answer` alone.
  _lifetime.end();
  // An open dialog ends with none; its answer reaches the waiter from the
  // event loop, so the question lives until then.
  if (!_answer) return;
  _answer->dismiss();
  _answer.release()->deleteLater();
}

QUrl SaveCopyFlow::folder() const { return QUrl::fromLocalFile(SaveMedia::defaultFolder()); }

QUrl SaveCopyFlow::suggestedUrl() const {
  return QUrl::fromLocalFile(QDir(folder().toLocalFile()).filePath(_suggestedName));
}

QCoro::Task<> SaveCopyFlow::save(QString path, QString suggestedName) {
  // `_answer` is set once the dialog is asked for, not when save starts; _askLocation therefore
  // repeats this check.
  if (_answer) co_return;
  const auto alive = _lifetime.guard();
  SaveCopyFlow* self = this;
  // Not a coroutine itself: it returns _askLocation's task, which has its own copy of the guard.
  SaveLocationPicker picker = [self, alive](QString, QString name) -> QCoro::Task<std::optional<QString>> {
    return self->_askLocation(alive, name);
  };
  const SaveMediaResult result = co_await SaveMedia::save(path, suggestedName, std::move(picker));
  if (!alive) co_return;
  switch (result) {
    case SaveMediaResult::saved:
      emit snack(savedText);
      break;
    case SaveMediaResult::missing:
      emit snack(_missingText);
      break;
    case SaveMediaResult::failed:
      emit snack(failedText);
      break;
    case SaveMediaResult::cancelled:
      break;
  }
}

QCoro::Task<std::optional<QString>> SaveCopyFlow::_askLocation(Lifetime::Guard alive, QString suggestedName) {
  std::optional<QString> none;
  const Lifetime::Guard owner = alive;
  // Nothing of `this` is touched once the owner has gone.
  if (!owner || _answer) co_return none;
  // Stored before asking, because the signal that announces the question also makes QML read the
  // name and URL again.
  _suggestedName = suggestedName;
  SaveCopyFlow* self = this;
  const std::function<void()> notify = [self] { emit self->questionChanged(); };
  std::optional<QString> path = co_await PopupResult::askLocalPath(_answer, notify, owner);
  co_return path;
}

}  // namespace lumex
