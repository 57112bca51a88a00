#pragma once
// Two shared choices screens ask the user for: the local date and time of a
// scheduled send (a date step, then a time step) and the chat a recording is
// forwarded to. Each question is a PopupResult that the QML sheets of
// PickChatSheet.qml answer; the screen that owns the sheet may close
// meanwhile, and then the answer is none.

#include <qcoro/qcorotask.h>

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>
#include <optional>

#include "features/chats/domain/chat_summary.h"
#include "platform/clock.h"
#include "platform/lifetime.h"
#include "ui/chatlist/forward_chat_list_model.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class ChatListSource;

// The bounds of one date-and-time choice, all taken from one "now" so that
// no bound moves while a step is open.
struct ScheduleDateTimeBounds {
  static constexpr qint64 earliestSeconds = 60;
  static constexpr qint64 tooSoonSeconds = 20;
  static constexpr qint64 latestSeconds = 365LL * 24 * 3600;

  QDateTime now;
  // now + 60 s, or the proposed time when later.
  QDateTime initial;
  QDate firstDay;
  QDate lastDay;

  static ScheduleDateTimeBounds from(const QDateTime& now, const std::optional<QDateTime>& proposed);
  // The chosen day at the chosen hour and minute, local time; a result not
  // later than now + 20 s becomes now + 60 s.
  QDateTime combine(const QDate& day, int hour, int minute) const;
};

// The list first, then the archive; each non-empty id once, where it first
// occurs; `excluded` (the chat a message is forwarded from) not at all.
QList<ForwardChatOption> forwardChatOptions(const QList<ChatSummary>& chats,
                                            const QList<ChatSummary>& archived,
                                            const QString& excluded = QString());

class PickChatViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // The open step's question, or nullptr; QML opens the step's sheet when set.
  Q_PROPERTY(lumex::PopupResult* dateAnswer READ dateAnswer NOTIFY dateAskedChanged)
  Q_PROPERTY(lumex::PopupResult* timeAnswer READ timeAnswer NOTIFY timeAskedChanged)
  Q_PROPERTY(lumex::PopupResult* chatAnswer READ chatAnswer NOTIFY chatAskedChanged)
  // The date step: selectable days and the day selected at first, each at
  // its local midnight (a QDate would reach QML as UTC midnight).
  Q_PROPERTY(QDateTime firstDay READ firstDayStart NOTIFY boundsChanged)
  Q_PROPERTY(QDateTime lastDay READ lastDayStart NOTIFY boundsChanged)
  Q_PROPERTY(QDateTime initialDay READ initialDayStart NOTIFY boundsChanged)
  // The time step starts here.
  Q_PROPERTY(int initialHour READ initialHour NOTIFY boundsChanged)
  Q_PROPERTY(int initialMinute READ initialMinute NOTIFY boundsChanged)
  // The forward sheet's rows and heading.
  Q_PROPERTY(lumex::ForwardChatListModel* chats READ chats CONSTANT)
  Q_PROPERTY(QString chatSheetTitle READ chatSheetTitle NOTIFY chatAskedChanged)

 public:
  static inline const QString noChatsText = QStringLiteral("Нет других чатов для пересылки");
  static inline const QString recordingSheetTitle = QStringLiteral("Переслать запись");
  static inline const QString messageSheetTitle = QStringLiteral("Переслать сообщение");
  static inline const QString storySheetTitle = QStringLiteral("Переслать сторис в чат");

  // Over the shell's chat list of its engine (from classBegin on) and the
  // system clock.
  explicit PickChatViewModel(QObject* parent = nullptr);
  PickChatViewModel(ChatListSource& chats, Clock& clock, QObject* parent = nullptr);
  ~PickChatViewModel() override;

  void classBegin() override;
  void componentComplete() override {}

  PopupResult* dateAnswer() const { return _dateAnswer.get(); }
  PopupResult* timeAnswer() const { return _timeAnswer.get(); }
  PopupResult* chatAnswer() const { return _chatAnswer.get(); }
  QDate firstDay() const { return _bounds.firstDay; }
  QDate lastDay() const { return _bounds.lastDay; }
  QDate initialDay() const { return _bounds.initial.date(); }
  QDateTime firstDayStart() const { return _bounds.firstDay.startOfDay(); }
  QDateTime lastDayStart() const { return _bounds.lastDay.startOfDay(); }
  QDateTime initialDayStart() const { return initialDay().startOfDay(); }
  int initialHour() const { return _bounds.initial.time().hour(); }
  int initialMinute() const { return _bounds.initial.time().minute(); }
  ForwardChatListModel* chats() { return &_chats; }
  QString chatSheetTitle() const { return _chatSheetTitle; }

  // The date step answers a QDate, the time step {hour, minute}; none when
  // a step was dismissed or the sheet went away.
  QCoro::Task<std::optional<QDateTime>> pickScheduleDateTime(std::optional<QDateTime> proposed);
  // The chosen chat's id, or none.
  QCoro::Task<std::optional<QString>> pickChatForForward();
  // The same for a message of the chat `fromChatId`, which is not offered.
  QCoro::Task<std::optional<QString>> pickChatForMessageForward(QString fromChatId);
  // The same for a story.
  QCoro::Task<std::optional<QString>> pickChatForStoryForward();

 signals:
  void dateAskedChanged();
  void timeAskedChanged();
  void chatAskedChanged();
  void boundsChanged();
  // A short message for a snack bar.
  void snack(const QString& text);

 private:
  ChatListSource* _chatList = nullptr;
  Clock& _clock;
  ScheduleDateTimeBounds _bounds;
  QCoro::Task<std::optional<QString>> _pickChat(QString excluded, QString title);

  ForwardChatListModel _chats;
  QString _chatSheetTitle = recordingSheetTitle;
  std::unique_ptr<PopupResult> _dateAnswer;
  std::unique_ptr<PopupResult> _timeAnswer;
  std::unique_ptr<PopupResult> _chatAnswer;
  Lifetime _lifetime;
};

}  // namespace lumex
