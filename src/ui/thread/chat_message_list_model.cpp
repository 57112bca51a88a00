#include "ui/thread/chat_message_list_model.h"

#include <QSet>
#include <QVariantList>
#include <QVariantMap>

namespace lumex {

namespace {

QVariantList reactionsValue(const ReactionMap& reactions, const QString& ownId) {
  QVariantList out;
  for (const auto& [emoji, users] : reactions) {
    if (users.isEmpty()) continue;
    out.append(QVariantMap{{QStringLiteral("emoji"), emoji},
                           {QStringLiteral("count"), int(users.size())},
                           {QStringLiteral("mine"), users.contains(ownId)}});
  }
  return out;
}

QVariantMap pollValue(const std::optional<ChatPoll>& poll, const QString& ownId) {
  if (!poll) return {};
  QVariantList options;
  for (qsizetype i = 0; i < poll->options.size(); ++i) {
    const QStringList* voters = poll->votes.find(qint64(i));
    options.append(QVariantMap{{QStringLiteral("text"), poll->options[i]},
                               {QStringLiteral("votes"), voters ? int(voters->size()) : 0},
                               {QStringLiteral("voted"), voters && voters->contains(ownId)}});
  }
  return {{QStringLiteral("question"), poll->question}, {QStringLiteral("options"), options}};
}

QVariantMap contactValue(const std::optional<SharedContact>& contact) {
  if (!contact) return {};
  return {{QStringLiteral("phone"), contact->phone},
          {QStringLiteral("name"), contact->name},
          {QStringLiteral("userId"), contact->userId.value_or(QString())},
          {QStringLiteral("avatar"), contact->avatar.value_or(QString())}};
}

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
  }
  return {};
}

QVariantMap callValue(const std::optional<CallRecord>& call) {
  if (!call) return {};
  return {{QStringLiteral("isOutgoing"), call->isOutgoing},
          {QStringLiteral("video"), call->video},
          {QStringLiteral("status"), callStatusName(call->status)},
          {QStringLiteral("durationSeconds"), qint64(call->durationSeconds)}};
}

template <typename T>
QVariant optionalValue(const std::optional<T>& value) {
  return value ? QVariant::fromValue(*value) : QVariant();
}

}  // namespace

QString ChatMessageListModel::itemKind(const ChatMessage& message) {
  if (message.kind == ChatMessageKind::call) return QStringLiteral("call");
  if (message.isPendingDecrypt) return QStringLiteral("pending");
  if (message.isSystem) return QStringLiteral("system");
  return QStringLiteral("message");
}

QVariant ChatMessageListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const ChatThreadRow& row = _rows[index.row()];
  const ChatMessage& m = row.message;
  switch (role) {
    case idRole:
      return m.id;
    case kindRole:
      return itemKind(m);
    case messageKindRole:
      return nameOf(m.kind);
    case isOwnRole:
      return row.isOwn;
    case senderIdRole:
      return m.senderId;
    case textRole:
      return m.text;
    case mediaItemsRole:
      return m.mediaItems;
    case fileNameRole:
      return m.fileName.value_or(QString());
    case hasReplyRole:
      return m.replyToMessageId.has_value();
    case replyToIdRole:
      return m.replyToMessageId.value_or(QString());
    case replyTextRole:
      if (!m.replyToMessageId) return QString();
      return m.replySnippet.value_or(QStringLiteral("Сообщение"));
    case isForwardedRole:
      return m.isForwarded;
    case reactionsRole:
      return reactionsValue(m.reactions, _ownId);
    case deliveryStatusRole:
      return row.isOwn ? nameOf(m.deliveryStatus) : QString();
    case isUnsentRole:
      return m.isUnsent;
    case timeTextRole:
      return row.timeText;
    case createdAtRole:
      return m.createdAt;
    case editedRole:
      return m.editedAt.has_value();
    case isDeletedForAllRole:
      return m.isDeletedForAll;
    case isPendingDecryptRole:
      return m.isPendingDecrypt;
    case isSystemRole:
      return m.isSystem;
    case showDaySeparatorRole:
      return row.showDaySeparator;
    case dayLabelRole:
      return row.dayLabel;
    case pollRole:
      return pollValue(m.poll, _ownId);
    case contactRole:
      return contactValue(m.sharedContact);
    case callRole:
      return callValue(m.call);
    case voiceDurationSecondsRole:
      return optionalValue(m.voiceDurationSeconds);
    case voiceRefRole:
      return m.voiceRef.value_or(QString());
    case videoNotePathRole:
      return m.videoNotePath.value_or(QString());
    case canEditRole:
      return row.canEdit;
    case canDeleteForAllRole:
      return row.canDeleteForAll;
    default:
      return {};
  }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const {
  return {
      {idRole, "messageId"},
      {kindRole, "kind"},
      {messageKindRole, "messageKind"},
      {isOwnRole, "isOwn"},
      {senderIdRole, "senderId"},
      {textRole, "text"},
      {mediaItemsRole, "mediaItems"},
      {fileNameRole, "fileName"},
      {hasReplyRole, "hasReply"},
      {replyToIdRole, "replyToId"},
      {replyTextRole, "replyText"},
      {isForwardedRole, "isForwarded"},
      {reactionsRole, "reactions"},
      {deliveryStatusRole, "deliveryStatus"},
      {isUnsentRole, "isUnsent"},
      {timeTextRole, "timeText"},
      {createdAtRole, "createdAt"},
      {editedRole, "edited"},
      {isDeletedForAllRole, "isDeletedForAll"},
      {isPendingDecryptRole, "isPendingDecrypt"},
      {isSystemRole, "isSystem"},
      {showDaySeparatorRole, "showDaySeparator"},
      {dayLabelRole, "dayLabel"},
      {pollRole, "poll"},
      {contactRole, "contact"},
      {callRole, "call"},
      {voiceDurationSecondsRole, "voiceDurationSeconds"},
      {voiceRefRole, "voiceRef"},
      {videoNotePathRole, "videoNotePath"},
      {canEditRole, "canEdit"},
      {canDeleteForAllRole, "canDeleteForAll"},
  };
}

int ChatMessageListModel::indexOf(const QString& messageId) const { return _index.value(messageId, -1); }

void ChatMessageListModel::setRows(QList<ChatThreadRow> rows, const QString& ownId) {
  const bool ownIdChanged = ownId != _ownId;
  _ownId = ownId;
  // Ids must be unique for the diff; a repeated message is shown once.
  QSet<QString> wanted;
  wanted.reserve(rows.size());
  rows.removeIf([&wanted](const ChatThreadRow& row) {
    if (wanted.contains(row.message.id)) return true;
    wanted.insert(row.message.id);
    return false;
  });
  // Rows that are gone leave first, from the bottom up in runs.
  QSet<QString> present;
  present.reserve(_rows.size());
  for (int end = int(_rows.size()) - 1; end >= 0;) {
    if (wanted.contains(_rows[end].message.id)) {
      present.insert(_rows[end].message.id);
      --end;
      continue;
    }
    int start = end;
    while (start > 0 && !wanted.contains(_rows[start - 1].message.id)) --start;
    beginRemoveRows({}, start, end);
    _rows.remove(start, end - start + 1);
    endRemoveRows();
    end = start - 1;
  }
  // Then each position is made right in order: kept, moved up, or a run of
  // new rows inserted at once.
  for (int i = 0; i < rows.size();) {
    const QString& id = rows[i].message.id;
    if (i < _rows.size() && _rows[i].message.id == id) {
      if (ownIdChanged || !(_rows[i] == rows[i])) {
        _rows[i] = std::move(rows[i]);
        emit dataChanged(index(i), index(i));
      }
      ++i;
      continue;
    }
    if (present.contains(id)) {
      int from = i + 1;
      while (_rows[from].message.id != id) ++from;
      beginMoveRows({}, from, from, {}, i);
      _rows.move(from, i);
      endMoveRows();
      continue;  // compared on the next pass
    }
    int end = i + 1;
    while (end < rows.size() && !present.contains(rows[end].message.id)) ++end;
    beginInsertRows({}, i, end - 1);
    _rows.insert(i, end - i, ChatThreadRow{});
    for (int k = i; k < end; ++k) _rows[k] = std::move(rows[k]);
    endInsertRows();
    i = end;
  }
  _index.clear();
  _index.reserve(_rows.size());
  for (int i = 0; i < _rows.size(); ++i) _index.insert(_rows[i].message.id, i);
}

}  // namespace lumex
