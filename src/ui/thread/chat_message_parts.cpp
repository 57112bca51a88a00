#include "ui/thread/chat_message_parts.h"

#include <QSet>
#include <algorithm>

namespace lumex {

namespace {

QString callStatusName(CallHistoryStatus status) {
  switch (status) {
    case CallHistoryStatus::completed:
      return QStringLiteral("completed");
    case CallHistoryStatus::missed:
      return QStringLiteral("missed");
    case CallHistoryStatus::rejected:
      return QStringLiteral("rejected");
    case CallHistoryStatus::cancelled:
      return QStringLiteral("cancelled");
    case CallHistoryStatus::busy:
      return QStringLiteral("busy");
    case CallHistoryStatus::failed:
      return QStringLiteral("failed");
  }
  return {};
}

}  // namespace

QVariantList PollCard::optionValues() const {
  QVariantList out;
  out.reserve(options.size());
  for (const PollOptionLine& option : options) out.append(QVariant::fromValue(option));
  return out;
}

PollCard PollCard::of(const ChatPoll& poll, const QString& viewerId) {
  PollCard card{poll.question, {}};
  // A poll comes from a peer: each option is a button, so a crafted poll of
  // thousands would stall the thread.
  const qsizetype shown = std::min(poll.options.size(), maxShownOptions);
  card.options.reserve(shown);
  for (qsizetype i = 0; i < shown; ++i) {
    const QStringList* voters = poll.votes.find(qint64(i));
    // A voter is counted once, however often the list names them.
    const int count = voters ? int(QSet<QString>(voters->begin(), voters->end()).size()) : 0;
    card.options.append({poll.options[i], count, voters && voters->contains(viewerId)});
  }
  return card;
}

ContactCard ContactCard::of(const SharedContact& contact) {
  // "img:" names a picture on the sender's computer: here it would read
  // whatever file of ours has that path.
  QString avatar = contact.avatar.value_or(QString());
  if (avatar.trimmed().startsWith(QLatin1String("img:"))) avatar.clear();
  return {contact.phone, contact.name, contact.userId.value_or(QString()), avatar};
}

CallEntry CallEntry::of(const CallRecord& call) {
  return {call.isOutgoing, call.video, callStatusName(call.status), qint64(call.durationSeconds)};
}

QVariantList ReactionChip::of(const ReactionMap& reactions, const QString& viewerId) {
  QVariantList out;
  for (const auto& [emoji, users] : reactions) {
    if (users.isEmpty()) continue;
    out.append(QVariant::fromValue(ReactionChip{emoji, int(users.size()), users.contains(viewerId)}));
  }
  return out;
}

}  // namespace lumex
