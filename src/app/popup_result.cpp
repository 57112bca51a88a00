/*
 * Settles a popup once, by answer or dismissal: the first call wins, later ones emit nothing, and
 * wait() resumes on the signal.
 */
#include "app/popup_result.h"

#include <qcoro/qcorosignal.h>

namespace lumex {

void PopupResult::answer(const QVariant& value) {
  if (_settled) return;
  _settled = true;
  emit settledWith(value, true);
}

void PopupResult::dismiss() {
  if (_settled) return;
  _settled = true;
  emit settledWith(QVariant(), false);
}

QCoro::Task<std::optional<QVariant>> PopupResult::wait(PopupResult* result) {
  // A settled popup has already emitted its signal, so awaiting it would never resume.
  if (!result || result->settled()) co_return std::nullopt;
  const auto [value, answered] = co_await qCoro(result, &PopupResult::settledWith);
  if (!answered) co_return std::nullopt;
  std::optional<QVariant> out = value;
  co_return out;
}

}  // namespace lumex
