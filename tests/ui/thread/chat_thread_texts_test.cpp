/*
 * Checks the Russian texts a chat thread shows and the choices behind them: the header's presence
 * and member lines, the area below the messages, the banners and the action sheet of a message.
 * Most tests walk a table of inputs and expected results, with one row for each rule or boundary.
 * Where a result hangs on the day or on a message's age, the test supplies the time, through a
 * clock or an argument, so the fixed dates give the same answer on any day. The action entries are
 * checked twice, by value for which ones appear and in what order, and by text for their wording.
 */
#include "ui/thread/chat_thread_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/message_action_entries.h"

using namespace lumex;

namespace {

// Noon local time on a fixed day, so "today" and "yesterday" are clear.
QDateTime localNoon() { return QDateTime(QDate(2026, 6, 10), QTime(12, 0)); }

}  // namespace

TEST(ChatThreadTexts, PresenceLabelTakesTheFirstThatApplies) {
  // Qt gives milliseconds and the clock is set in microseconds, hence the factor of 1000.
  ManualClock clock(localNoon().toMSecsSinceEpoch() * 1000);
  const QDateTime morning(QDate(2026, 6, 10), QTime(9, 5));
  // A time on the clock's own day shows as the hour alone, while this one, from another year,
  // needs the full date.
  const QDateTime lastYear(QDate(2025, 3, 5), QTime(14, 5));
  struct Case {
    const char* name;
    PeerPresenceInput peer;
    // Not a QString: GCC 12 takes the unwinding of a table whose later
    // fields may throw for a read of an optional not yet set.
    const char* label;
  };
  // The rows clear the flags from left to right, so each label is tested while the weaker states
  // below it still hold. An invalid QDateTime is set but must read like no time at all.
  const Case cases[] = {
      {"codes beat everything", {true, true, true, true, morning}, "коды удаляются сами"},
      {"bot beats typing", {false, true, true, true, morning}, "бот"},
      {"typing beats online", {false, false, true, true, std::nullopt}, "печатает…"},
      {"online", {false, false, false, true, morning}, "в сети"},
      {"never seen", {false, false, false, false, std::nullopt}, "не в сети"},
      {"invalid time counts as never", {false, false, false, false, QDateTime()}, "не в сети"},
      {"seen today", {false, false, false, false, morning}, "был(а) 09:05"},
      {"seen long ago", {false, false, false, false, lastYear}, "был(а) 05.03.2025, 14:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChatThreadTexts::peerPresenceLabel(c.peer, clock), c.label);
  }
}

// Russian picks the noun by the last digits: 21 takes the singular, 22 and 1002 the form for two
// to four. Endings from 11 to 14 go with the many, so 111 gives "подписчиков" although its last
// digit is 1. Zero leaves the number out and names the kind of chat.
TEST(ChatThreadTexts, AGroupOrChannelHeaderCountsItsMembers) {
  const struct {
    int count;
    bool channel;
    const char* label;
  } cases[] = {{0, false, "группа"},           {0, true, "канал"},
               {1, false, "1 участник"},       {2, false, "2 участника"},
               {4, false, "4 участника"},      {5, false, "5 участников"},
               {11, false, "11 участников"},   {14, false, "14 участников"},
               {21, true, "21 подписчик"},     {22, true, "22 подписчика"},
               {111, true, "111 подписчиков"}, {1002, false, "1002 участника"}};
  for (const auto& c : cases)
    EXPECT_EQ(ChatThreadTexts::membersLabel(c.count, c.channel), c.label) << c.count;
}

// Spaces and line breaks around the title are ignored, but letter case and punctuation must match.
TEST(ChatThreadTexts, ConfirmationCodesTitleIsTrimmedAndExact) {
  EXPECT_TRUE(ChatThreadTexts::isConfirmationCodes("Коды подтверждения"));
  EXPECT_TRUE(ChatThreadTexts::isConfirmationCodes("  Коды подтверждения \n"));
  EXPECT_FALSE(ChatThreadTexts::isConfirmationCodes("коды подтверждения"));
  EXPECT_FALSE(ChatThreadTexts::isConfirmationCodes("Коды подтверждения!"));
}

TEST(ChatThreadTexts, BottomAreaOfReadOnlyChats) {
  ChatThreadTexts texts;
  // channel, may post, codes → area
  EXPECT_EQ(texts.bottomAreaName(false, true, false), "composer");
  EXPECT_EQ(texts.bottomAreaName(true, true, false), "composer");
  EXPECT_EQ(texts.bottomAreaName(true, false, false), "channelNote");
  // The channel rule comes before the codes rule: with both applying, the channel's note is shown.
  EXPECT_EQ(texts.bottomAreaName(true, false, true), "channelNote");
  EXPECT_EQ(texts.bottomAreaName(false, true, true), "codesNote");
  EXPECT_EQ(texts.bottomNote("channelNote"), "В канале публиковать могут только администраторы");
  EXPECT_EQ(texts.bottomNote("codesNote"), "Коды удаляются сами");
  EXPECT_EQ(texts.bottomNote("composer"), "");
}

TEST(ChatThreadTexts, ClockPickerHeightAndBanners) {
  // Minutes are never carried into hours: 4503 seconds are 75 minutes and 3 seconds, and 100 hours
  // read 6000:00. A negative length counts as zero.
  EXPECT_EQ(ChatThreadTexts::fmtClock(7), "00:07");
  EXPECT_EQ(ChatThreadTexts::fmtClock(75 * 60 + 3), "75:03");
  EXPECT_EQ(ChatThreadTexts::fmtClock(0), "00:00");
  EXPECT_EQ(ChatThreadTexts::fmtClock(-4), "00:00");
  EXPECT_EQ(ChatThreadTexts::fmtClock(100 * 3600), "6000:00");

  // The heights fit 32 percent of the input held between 200 and 280: 500 would give 160 and is
  // raised, 800 gives 256, 1000 would give 320 and is cut. NaN needs its own check because it
  // compares false with both bounds, and it must end at the lower one.
  EXPECT_EQ(ChatThreadTexts::smilePickerHeight(500), 200);
  EXPECT_EQ(ChatThreadTexts::smilePickerHeight(800), 256);
  EXPECT_EQ(ChatThreadTexts::smilePickerHeight(1000), 280);
  EXPECT_EQ(ChatThreadTexts::smilePickerHeight(std::numeric_limits<double>::quiet_NaN()), 200);

  ChatThreadTexts texts;
  EXPECT_EQ(texts.searchBanner(2, 50), "Поиск: совпадений 2 из 50");
  EXPECT_EQ(texts.pinnedBanner("привет"), "Закрепленное сообщение: привет");
  EXPECT_EQ(texts.scheduledCountRow(3), "Отложенные: 3");
  EXPECT_EQ(texts.replyBanner("фото"), "Ответ: фото");
  EXPECT_TRUE(texts.scheduledSendRow(localNoon()).startsWith("Отправка "));
}

TEST(MessageActionEntries, SheetEntriesByOwnerKindAndAge) {
  const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);
  // The limit is inclusive: at exactly 48 hours the author still gets "edit" and "all", and one
  // millisecond more takes both away.
  const QDateTime exactly48h = now.addSecs(-48 * 3600);
  const QDateTime justOver = exactly48h.addMSecs(-1);
  const QStringList common = {"reply", "copy", "forward", "pin-message", "react", "me"};
  struct Case {
    const char* name;
    // Filled by position: own, system, kind, text, time sent, then optionally the playback speed
    // and whether it is pinned.
    MessageActionInput message;
    QStringList values;
  };
  // "copy" needs some text and "edit" needs the author's own fresh text, so an album loses both
  // yet keeps "all". The voice note is just over 48 hours old, which costs it "all" but not
  // "speed". A message without a time is treated as too old.
  const Case cases[] = {
      {"own text, fresh",
       {true, false, "text", "hi", now},
       {"reply", "edit", "copy", "forward", "pin-message", "react", "me", "all"}},
      {"own text, exactly 48 h",
       {true, false, "text", "hi", exactly48h},
       {"reply", "edit", "copy", "forward", "pin-message", "react", "me", "all"}},
      {"own text, pinned",
       {true, false, "text", "hi", now, 1.0, true},
       {"reply", "edit", "copy", "forward", "unpin", "react", "me", "all"}},
      {"own text, a moment later", {true, false, "text", "hi", justOver}, common},
      {"own text, empty",
       {true, false, "text", "", now},
       {"reply", "forward", "pin-message", "react", "me", "all"}},
      {"own photo album",
       {true, false, "photoAlbum", "", now},
       {"reply", "forward", "pin-message", "react", "me", "all"}},
      {"others' text", {false, false, "text", "hi", now}, common},
      {"others' poll, pinned",
       {false, false, "poll", "", now, 1.0, true},
       {"reply", "forward", "unpin", "react", "me"}},
      {"own voice",
       {true, false, "voice", "", justOver},
       {"reply", "forward", "pin-message", "react", "me", "speed"}},
      {"others' audio",
       {false, false, "audio", "", now},
       {"reply", "forward", "pin-message", "react", "me", "speed"}},
      {"own without a time", {true, false, "text", "hi", QDateTime()}, common},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList values;
    for (const MessageActionEntry& e : MessageActionEntries::forMessage(c.message, now))
      values.append(e.value);
    // Lists compare by position, so the order of the entries is tested too.
    EXPECT_EQ(values, c.values);
  }
  // Own and fresh, this would pass but for the system flag.
  const MessageActionInput systemOwn{true, true, "text", "hi", now};
  EXPECT_FALSE(MessageActionEntries::canAuthorEditOrDeleteForAll(systemOwn, now));
}

TEST(MessageActionEntries, TextsOfTheSheets) {
  // The same moment serves as sending time and as now, so the age is zero and the 48 hour entries
  // appear.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const auto voice = MessageActionEntries::forMessage({false, false, "voice", "", now, 2.0}, now);
  EXPECT_EQ(voice.last().text, "Скорость: x2.0");
  EXPECT_EQ(MessageActionEntries::forMessage({false, false, "audio", "", now, 1.0}, now).last().text,
            "Скорость: x1.0");
  QStringList texts;
  for (const auto& e : MessageActionEntries::forMessage({true, false, "text", "a", now}, now))
    texts.append(e.text);
  EXPECT_EQ(texts,
            (QStringList{"Ответить", "Редактировать", "Копировать текст", "Переслать", "Закрепить в чате",
                         "Реакция…", "Удалить у меня", "Удалить у всех (до 48 ч)"}));
  // Others' text has no "edit", so the pin entry comes fourth, after reply, copy and forward.
  EXPECT_EQ(MessageActionEntries::forMessage({false, false, "text", "a", now, 1.0, true}, now)[3].text,
            "Открепить");

  MessageActionEntries sheet;
  const QVariantList notice =
      sheet.entries(true, true, int(ChatMessageListModel::ContentKind::Text), "Сообщение удалено", now, 1.0);
  // An assert, since the next lines read the first element.
  ASSERT_EQ(notice.size(), 1);
  EXPECT_EQ(notice[0].value<MessageActionEntry>().text, "Удалить уведомление");
  EXPECT_EQ(notice[0].value<MessageActionEntry>().value, "me");
  // The kind comes as the list's content kind: a voice note's sheet has the speed entry.
  const QVariantList voiceSheet =
      sheet.entries(false, false, int(ChatMessageListModel::ContentKind::Voice), "", now, 2.0);
  EXPECT_TRUE(std::any_of(voiceSheet.cbegin(), voiceSheet.cend(),
                          [](const QVariant& e) { return e.value<MessageActionEntry>().value == "speed"; }));
}
