#pragma once
// What the actions on one message of the chat thread do: the entries of its
// long-press sheet (forward through the chat picker, pin and unpin, the
// reaction picker, copy, delete for the user or for everybody), the taps on a
// bubble's reaction chips and add-reaction control, and "Повтор" / "Отмена"
// of a message whose send failed. Works on the thread it belongs to; every
// step that waited goes on only while that thread is still open, and every
// refusal or failure reaches the user as a snack bar text.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <exception>
#include <memory>
#include <optional>

#include "platform/lifetime.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/kit/popup_result.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex {

class ChatThreadSource;

class MessageActionViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(lumex::ChatThreadViewModel* thread READ thread WRITE setThread NOTIFY threadChanged FINAL)
  // Asks which chat a message goes to; without one nothing is forwarded.
  Q_PROPERTY(lumex::PickChatViewModel* picker READ picker WRITE setPicker NOTIFY pickerChanged FINAL)
  // Set while the reaction picker waits for its answer; QML opens it then.
  Q_PROPERTY(lumex::PopupResult* reactionAnswer READ reactionAnswer NOTIFY reactionAskedChanged FINAL)
  Q_PROPERTY(QStringList reactionChoices READ reactionChoices CONSTANT FINAL)

 public:
  // The reaction picker's choices, in their order.
  static const QStringList reactions;
  // The longest reaction the server takes, in UTF-16 code units.
  static constexpr qsizetype maxReactionLength = 16;

  static const QString forwardedText;
  static const QString forwardFailedText;
  static const QString forwardSameChatText;
  static const QString deleteForAllRefusedText;
  static const QString deleteFailedText;
  static const QString reactionTooLongText;
  static const QString reactionFailedText;
  static const QString notPinnableText;
  static const QString copiedText;

  explicit MessageActionViewModel(QObject* parent = nullptr);
  ~MessageActionViewModel() override;

  ChatThreadViewModel* thread() const { return _thread; }
  void setThread(ChatThreadViewModel* thread);
  PickChatViewModel* picker() const { return _picker; }
  void setPicker(PickChatViewModel* picker);
  PopupResult* reactionAnswer() const { return _reactionAnswer.get(); }
  QStringList reactionChoices() const { return reactions; }

  // A reaction the server would refuse: blank, or longer than 16 code units.
  static bool reactionFits(const QString& emoji);

  // The controls. `value` is a sheet entry's value: "forward", "pin-message",
  // "unpin", "react", "copy", "me", "all" ("reply" and "edit" are the thread's).
  Q_INVOKABLE void choose(const QString& messageId, const QString& value);
  Q_INVOKABLE bool isPinned(const QString& messageId) const;
  Q_INVOKABLE void reactionTapped(const QString& messageId, const QString& emoji);
  Q_INVOKABLE void addReactionTapped(const QString& messageId);
  Q_INVOKABLE void retryTapped();
  Q_INVOKABLE void cancelTapped(const QString& messageId);
  Q_INVOKABLE void unpinTapped();

  // The actions, awaitable by tests.
  QCoro::Task<> pickReaction(QString messageId);
  QCoro::Task<> toggleReaction(QString messageId, QString emoji);
  // Changes the held copy only: the user's id joins or leaves the emoji's list.
  void applyOptimisticReaction(const QString& messageId, const QString& emoji);
  QCoro::Task<> forwardMessage(QString messageId);
  QCoro::Task<> deleteForAll(QString messageId);
  QCoro::Task<> deleteForMe(QString messageId);
  QCoro::Task<> pinMessage(QString messageId);
  QCoro::Task<> unpin();
  void copyText(const QString& messageId);
  QCoro::Task<> retryUnsent();
  QCoro::Task<> cancelUnsent(QString messageId);

 signals:
  void threadChanged();
  void pickerChanged();
  void reactionAskedChanged();
  // A short confirmation or error for a snack bar.
  void snack(const QString& text);

 private:
  // What a step takes along over its waits: afterwards it goes on only
  // while this view-model lives and the thread is `shown()`.
  struct Step {
    QPointer<ChatThreadViewModel> thread;
    QString chatId;
    ChatThreadSource* source = nullptr;
    bool shown() const { return thread && thread->isOpen(); }
  };
  Step _step() const;
  bool _shown() const { return _thread && _thread->isOpen(); }
  std::optional<ChatMessage> _held(const QString& messageId) const;
  // Says `text` while the thread is still open.
  void _tell(const QString& text);

  QPointer<ChatThreadViewModel> _thread;
  QPointer<PickChatViewModel> _picker;
  std::unique_ptr<PopupResult> _reactionAnswer;
  Lifetime _lifetime;
};

}  // namespace lumex
