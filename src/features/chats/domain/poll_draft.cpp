/*
 * Cleans a poll's question and options and refuses one that is too small to send.
 */
#include "features/chats/domain/poll_draft.h"

namespace lumex {

std::optional<PollDraft> PollDraft::from(const QString& question, const QStringList& options) {
  PollDraft draft;
  draft.question = question.trimmed();
  for (const QString& option : options) {
    // Counts the options kept so far, so blank ones use up no place.
    if (draft.options.size() == maxOptions) break;
    const QString trimmed = option.trimmed();
    if (!trimmed.isEmpty()) draft.options.append(trimmed);
  }
  if (draft.question.isEmpty() || draft.options.size() < 2) return std::nullopt;
  return draft;
}

}  // namespace lumex
