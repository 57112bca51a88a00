/*
 * Turns a popup's outcome into something a coroutine can await. ask puts a new question into the
 * owner's slot and notifies, QML settles it through answer or dismiss, and the signal resumes
 * wait, after which the slot is emptied and the owner notified again. The value travels in the
 * signal and is not stored, so waiting has to begin before the question is settled.
 */
#include "ui/kit/popup_result.h"

#include <qcoro/qcorosignal.h>

#include <QUrl>

namespace lumex {

void PopupResult::answer(const QVariant& value) {
  if (_settled) return;
  // Set before the signal, so a popup that answers and then reports its own closing with dismiss
  // changes nothing.
  _settled = true;
  emit settledWith(value, true);
}

void PopupResult::dismiss() {
  if (_settled) return;
  _settled = true;
  emit settledWith(QVariant(), false);
}

QCoro::Task<std::optional<QVariant>> PopupResult::wait(PopupResult* result) {
  // A question that is already settled will not signal again; awaiting it would hang.
  if (!result || result->settled()) co_return std::nullopt;
  const auto [value, answered] = co_await qCoro(result, &PopupResult::settledWith);
  if (!answered) co_return std::nullopt;
  std::optional<QVariant> out = value;
  co_return out;
}

QCoro::Task<std::optional<QVariant>> PopupResult::ask(std::unique_ptr<PopupResult>& slot,
                                                      std::function<void()> changed, Lifetime::Guard alive) {
  std::function<bool()> ownerAlive = [owner = std::move(alive)] { return owner.alive(); };
  return _ask(slot, std::move(changed), std::move(ownerAlive));
}

QCoro::Task<std::optional<QVariant>> PopupResult::_ask(std::unique_ptr<PopupResult>& slot,
                                                       std::function<void()> changed,
                                                       std::function<bool()> ownerAlive) {
  const std::function<void()> notify = changed;
  const std::function<bool()> owner = ownerAlive;
  // The slot should be empty here, as the assignment deletes a question it still holds.
  slot = std::make_unique<PopupResult>();
  notify();
  std::optional<QVariant> answer = co_await wait(slot.get());
  // `slot` refers to memory inside the owner, so the guard is tested before the slot or `notify`
  // is used.
  if (!owner()) co_return std::nullopt;
  // Resumed from inside the answer's own signal: delete it later.
  slot.release()->deleteLater();
  // The slot is null by now, so whoever reads it on this signal sees that the question is over.
  notify();
  co_return answer;
}

QCoro::Task<std::optional<QString>> PopupResult::askLocalPath(std::unique_ptr<PopupResult>& slot,
                                                              std::function<void()> changed,
                                                              Lifetime::Guard alive) {
  return _askLocalPath(ask(slot, std::move(changed), std::move(alive)));
}

QCoro::Task<std::optional<QString>> PopupResult::_askLocalPath(QCoro::Task<std::optional<QVariant>> asked) {
  std::optional<QString> none;
  const std::optional<QVariant> answer = co_await std::move(asked);
  if (!answer) co_return none;
  std::optional<QString> path = localPathOf(*answer);
  co_return path;
}

QString PopupResult::localPathOf(const QVariant& answer) {
  const QUrl url(answer.toString());
  return url.isLocalFile() ? url.toLocalFile() : answer.toString();
}

}  // namespace lumex
