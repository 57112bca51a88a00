#pragma once
// The last chat list the user saw, shown at once on the next start. It holds
// previews of messages, so it is kept sealed (AES-256-GCM, the preference's
// name as associated data) under a key the caller derives from the user's
// database key; the plain form of earlier versions is read once and replaced.

#include <QByteArray>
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
  // "chat_list_snapshot.<scope>.v2": Base64 of nonce, ciphertext and tag of
  // the list's JSON.
  QString key() const;
  // "chat_list_snapshot.<scope>.v1": the plain JSON of earlier versions.
  QString plainKey() const;

  void bindToUser(const QString& userId);
  // `sealingKey` is 32 bytes.
  void save(const QList<ChatSummary>& chats, const QByteArray& sealingKey);
  // None when nothing usable is stored; a sealed list that does not open
  // under the key reads as none. A plain list left by an earlier version is
  // returned once and stored sealed in its place.
  std::optional<QList<ChatSummary>> load(const QByteArray& sealingKey);
  void clear();

 private:
  Preferences& _preferences;
  QString _scope;
};

}  // namespace lumex
