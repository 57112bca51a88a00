#pragma once
// The last chat list the user saw, shown at once on the next start.

#include <QList>
#include <QString>
#include <optional>

#include "features/chats/domain/chat_summary.h"
#include "platform/preferences.h"

namespace lumex {

class ChatListSnapshotStore {
 public:
  explicit ChatListSnapshotStore(Preferences& preferences, const QString& scope = QStringLiteral("default"));

  const QString& scope() const { return _scope; }
  // "chat_list_snapshot.<scope>.v1"
  QString key() const;

  void bindToUser(const QString& userId);
  void save(const QList<ChatSummary>& chats);
  // None when nothing usable is stored.
  std::optional<QList<ChatSummary>> load() const;
  void clear();

 private:
  Preferences& _preferences;
  QString _scope;
};

}  // namespace lumex
