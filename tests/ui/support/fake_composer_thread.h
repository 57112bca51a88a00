#pragma once
// The open thread as the composer sees it, for app tests: its reply and
// edit targets, the messages put into its list and the reloads asked for.

#include <QObject>
#include <QStringList>

#include "ui/composer/chat_composer_thread.h"

namespace lumex::test {

class FakeComposerThread : public QObject, public ChatComposerThread {
  Q_OBJECT
 public:
  std::optional<ChatMessage> replyTo;
  std::optional<ChatMessage> editing;
  QList<ChatMessage> shown;
  QStringList reloaded;

  void startReply(const ChatMessage& message) {
    replyTo = message;
    editing.reset();
    emit replyEditChanged();
  }
  void startEdit(const ChatMessage& message) {
    editing = message;
    replyTo.reset();
    emit replyEditChanged();
  }

  std::optional<ChatMessage> composerReplyTo() const override { return replyTo; }
  std::optional<ChatMessage> composerEditing() const override { return editing; }
  void clearReplyAndEdit() override {
    replyTo.reset();
    editing.reset();
    emit replyEditChanged();
  }
  void appendOrUpdateMessage(const ChatMessage& message) override { shown.append(message); }
  QCoro::Task<> reloadMessagesByIds(QStringList messageIds) override {
    reloaded << messageIds;
    co_return;
  }

 signals:
  void replyEditChanged();
};

}  // namespace lumex::test
