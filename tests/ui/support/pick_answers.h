/*
 * Listens for the date, time and chat questions of a pick sheet, notes each in the order asked and
 * replies with the value set for it. Set the values before the question comes up, as they are
 * copied at that moment. The object must outlive the sheet's signals, since the connections point
 * back to it.
 */
#pragma once
// Answers the questions of a PickChatViewModel as a user would, one event-loop
// turn after each is asked: a value, or a dismissal for none.

#include <QTimer>
#include <QVariantMap>
#include <optional>

#include "ui/chatlist/pick_chat_view_model.h"

namespace lumex::test {

struct PickAnswers {
  std::optional<QVariant> date;
  std::optional<QVariant> time;
  std::optional<QVariant> chat;
  QStringList asked;

  static QVariantMap hourMinute(int hour, int minute) { return {{"hour", hour}, {"minute", minute}}; }

  void attach(PickChatViewModel& sheet) {
    const auto answerLater = [](PopupResult* question, std::optional<QVariant> value) {
      // The question is the timer's context, so one destroyed before its turn gets no reply.
      QTimer::singleShot(0, question, [question, value] {
        if (value)
          question->answer(*value);
        else
          question->dismiss();
      });
    };
    QObject::connect(&sheet, &PickChatViewModel::dateAskedChanged, &sheet, [this, &sheet, answerLater] {
      // The signal may also come with no question open; there is nothing to answer then.
      if (!sheet.dateAnswer()) return;
      asked << "date";
      answerLater(sheet.dateAnswer(), date);
    });
    QObject::connect(&sheet, &PickChatViewModel::timeAskedChanged, &sheet, [this, &sheet, answerLater] {
      if (!sheet.timeAnswer()) return;
      asked << "time";
      answerLater(sheet.timeAnswer(), time);
    });
    QObject::connect(&sheet, &PickChatViewModel::chatAskedChanged, &sheet, [this, &sheet, answerLater] {
      if (!sheet.chatAnswer()) return;
      asked << "chat";
      answerLater(sheet.chatAnswer(), chat);
    });
  }
};

}  // namespace lumex::test
