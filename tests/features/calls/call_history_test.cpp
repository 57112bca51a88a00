// The call log's rows as the server sends them, their Russian labels and
// their chat messages.

#include <gtest/gtest.h>

#include "features/calls/domain/call_history_entry.h"
#include "features/calls/domain/call_history_formatter.h"
#include "features/calls/domain/call_history_mapper.h"

namespace lumex::test {
namespace {

// fromJson takes the current time as an argument, so a fixed value lets the start-time fallback be
// compared exactly.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'760'000'000'000LL);

// Text that does not parse is reported but does not stop the test: the row becomes JSON null and
// the entry consists of fallbacks.
CallHistoryEntry parse(const char* json) {
  const std::optional<Json> row = parseJson(std::string_view(json));
  EXPECT_TRUE(row) << json;
  return CallHistoryEntry::fromJson(row.value_or(Json()), kNow);
}

TEST(CallHistoryEntryTest, ReadsEachMemberAndFallsBackWhereItIsMissingOrMalformed) {
  const CallHistoryEntry full = parse(
      R"({"id":"c1","chatId":"chat1","peerUserId":"u2","peerDisplayName":"Борис","video":true,
          "status":"completed","startedAt":"2026-03-05T10:15:00Z","durationSec":65,"isOutgoing":true,
          "answeredAt":"2026-03-05T10:15:05Z","endedAt":"2026-03-05T10:16:10Z","endReason":"hangup"})");
  EXPECT_EQ(full.id, "c1");
  EXPECT_EQ(full.chatId, "chat1");
  EXPECT_EQ(full.peerUserId, "u2");
  EXPECT_EQ(full.peerDisplayName, QString::fromUtf8("Борис"));
  EXPECT_TRUE(full.video);
  EXPECT_EQ(full.status, CallHistoryStatus::completed);
  // QDateTime compares moments, so a UTC value equals the local one here. The time spec therefore
  // needs the separate check that follows.
  EXPECT_EQ(full.startedAt, QDateTime(QDate(2026, 3, 5), QTime(10, 15), Qt::UTC));
  EXPECT_EQ(full.startedAt.timeSpec(), Qt::LocalTime);
  EXPECT_EQ(full.durationSec, 65);
  EXPECT_TRUE(full.isOutgoing);

  const CallHistoryEntry empty = parse("{}");
  EXPECT_EQ(empty.id, "");
  EXPECT_EQ(empty.chatId, "");
  EXPECT_EQ(empty.peerUserId, "");
  EXPECT_EQ(empty.peerDisplayName, QString::fromUtf8("Пользователь"));
  EXPECT_FALSE(empty.video);
  EXPECT_EQ(empty.status, CallHistoryStatus::cancelled);
  // No start time: the time of parsing, so it sorts as the newest.
  EXPECT_EQ(empty.startedAt, kNow);
  // A missing duration stays empty instead of turning into 0, which keeps "unknown" apart from a
  // call of zero length.
  EXPECT_EQ(empty.durationSec, std::nullopt);
  EXPECT_FALSE(empty.isOutgoing);

  // Ids of other types are read as their text; flags count only as JSON true.
  const CallHistoryEntry odd = parse(
      R"({"id":42,"chatId":7.5,"video":"true","isOutgoing":1,"startedAt":"вчера","peerDisplayName":""})");
  EXPECT_EQ(odd.id, "42");
  EXPECT_EQ(odd.chatId, "7.5");
  EXPECT_FALSE(odd.video);
  EXPECT_FALSE(odd.isOutgoing);
  // A start that cannot be read as a date falls back just like a missing one.
  EXPECT_EQ(odd.startedAt, kNow);
  // An empty name that is present is kept; the default name stands in only where the member is
  // missing or the row is no object.
  EXPECT_EQ(odd.peerDisplayName, "");

  // Not an object at all: every member falls back.
  const CallHistoryEntry notRow = CallHistoryEntry::fromJson(Json::array({1, 2}), kNow);
  EXPECT_EQ(notRow.peerDisplayName, QString::fromUtf8("Пользователь"));
  EXPECT_EQ(notRow.status, CallHistoryStatus::cancelled);
}

TEST(CallHistoryEntryTest, StatusAndDurationTable) {
  struct Case {
    const char* json;
    CallHistoryStatus status;
    std::optional<qint64> duration;
  };
  // Status names match exactly, case included, and whatever is not recognised reads as cancelled.
  // A duration may be a whole number or text holding one, so "65" gives 65 and "-3" stays -3. A
  // fraction, a boolean, "1:05" and a number too large for qint64 give no duration. The status and
  // the duration are read independently: a bad value in one does not affect the other.
  const Case cases[] = {
      {R"({"status":"completed","durationSec":5})", CallHistoryStatus::completed, 5},
      {R"({"status":"missed"})", CallHistoryStatus::missed, std::nullopt},
      {R"({"status":"rejected"})", CallHistoryStatus::rejected, std::nullopt},
      {R"({"status":"busy"})", CallHistoryStatus::busy, std::nullopt},
      // A call answered whose media never connected.
      {R"({"status":"failed"})", CallHistoryStatus::failed, std::nullopt},
      {R"({"status":"Failed"})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"status":"cancelled"})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"status":"Completed"})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"status":"answered_elsewhere"})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"status":null})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"status":3})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"durationSec":"65"})", CallHistoryStatus::cancelled, 65},
      {R"({"durationSec":"-3"})", CallHistoryStatus::cancelled, -3},
      {R"({"durationSec":"1:05"})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"durationSec":null})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"durationSec":6.5})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"durationSec":true})", CallHistoryStatus::cancelled, std::nullopt},
      {R"({"durationSec":"99999999999999999999999"})", CallHistoryStatus::cancelled, std::nullopt},
  };
  for (const Case& c : cases) {
    // Puts the row's JSON into the failure message, as the table's cases share the same two
    // checks.
    SCOPED_TRACE(c.json);
    const CallHistoryEntry entry = parse(c.json);
    EXPECT_EQ(entry.status, c.status);
    EXPECT_EQ(entry.durationSec, c.duration);
  }
}

TEST(CallHistoryFormatterTest, LabelsByStatusDirectionKindAndDuration) {
  using S = CallHistoryStatus;
  struct Case {
    S status;
    bool outgoing;
    bool video;
    std::optional<qint64> duration;
    const char* label;
  };
  // The duration is written as minutes and seconds with no hours: 3725 s is 62 * 60 + 5, so
  // "62:05", and 5 s is "0:05". Zero, negative and missing durations drop the separator as well as
  // the time. Incoming missed, rejected and cancelled calls name the call in the label, whereas
  // outgoing ones get a short form that ignores video. Busy and failed read the same in both
  // directions.
  const Case cases[] = {
      {S::completed, true, false, 5, "Исходящий звонок · 0:05"},
      {S::completed, false, true, 65, "Входящий видеозвонок · 1:05"},
      {S::completed, true, true, 3725, "Исходящий видеозвонок · 62:05"},
      {S::completed, false, false, 0, "Входящий звонок"},
      {S::completed, false, false, -4, "Входящий звонок"},
      {S::completed, true, false, std::nullopt, "Исходящий звонок"},
      {S::missed, true, true, std::nullopt, "Нет ответа"},
      {S::missed, false, false, std::nullopt, "Пропущенный звонок"},
      {S::missed, false, true, std::nullopt, "Пропущенный видеозвонок"},
      {S::rejected, true, false, std::nullopt, "Отклонён"},
      {S::rejected, false, true, std::nullopt, "Отклонённый видеозвонок"},
      {S::cancelled, true, false, std::nullopt, "Отменён"},
      {S::cancelled, false, false, std::nullopt, "Отменённый звонок"},
      {S::busy, true, true, std::nullopt, "Занято"},
      {S::busy, false, false, 30, "Занято"},
      {S::failed, true, false, std::nullopt, "Не удалось соединить"},
      {S::failed, false, true, 4, "Не удалось соединить"},
      // A duration shows only on a completed call.
      {S::missed, false, false, 30, "Пропущенный звонок"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CallHistoryFormatter::label(c.status, c.outgoing, c.video, c.duration),
              QString::fromUtf8(c.label));
    // CallRecord holds a plain number, so a missing duration becomes 0 here. Both forms must give
    // the same label, which works because 0 shows no time either.
    const CallRecord record{c.outgoing, c.video, c.status, c.duration.value_or(0)};
    EXPECT_EQ(CallHistoryFormatter::timelineLabel(record), QString::fromUtf8(c.label));
  }
}

TEST(CallHistoryMapperTest, OutgoingCallsAreTheUsersOwnAndIncomingOnesThePeers) {
  const CallHistoryEntry outgoing = parse(
      R"({"id":"c1","chatId":"chat1","peerUserId":"u2","video":true,"status":"missed",
          "startedAt":"2026-03-05T10:15:00Z","isOutgoing":true})");
  // The entry knows only the peer's id, so the user's own id is passed in and isOutgoing decides
  // which of the two becomes the sender.
  const ChatMessage own = CallHistoryMapper::toChatMessage(outgoing, QStringLiteral("me-id"));
  EXPECT_EQ(own.id, "call_c1");
  EXPECT_EQ(own.chatId, "chat1");
  EXPECT_EQ(own.senderId, "me-id");
  EXPECT_EQ(own.text, QString::fromUtf8("Нет ответа"));
  // A call has one time of its own, its start, and it serves as both the creation and the sending
  // time.
  EXPECT_EQ(own.createdAt, outgoing.startedAt);
  EXPECT_EQ(own.sentAt, outgoing.startedAt);
  EXPECT_EQ(own.deliveryStatus, MessageDeliveryStatus::delivered);
  EXPECT_EQ(own.kind, ChatMessageKind::call);
  // Stops the test here if there is no record, because the next check dereferences it.
  ASSERT_TRUE(own.call);
  // The row has no durationSec, so the record carries 0.
  EXPECT_EQ(*own.call, (CallRecord{true, true, CallHistoryStatus::missed, 0}));
  EXPECT_TRUE(own.mediaItems.isEmpty());
  EXPECT_TRUE(own.reactions.isEmpty());
  EXPECT_FALSE(own.isDeletedForMe || own.isDeletedForAll || own.isSystem || own.isForwarded || own.isUnsent ||
               own.isPendingDecrypt);

  // The row leaves out isOutgoing and video, which makes it an incoming audio call. Its duration
  // comes as text: "65" is read as 65 and shown as "1:05".
  const CallHistoryEntry incoming =
      parse(R"({"id":"c2","chatId":"chat1","peerUserId":"u2","status":"completed","durationSec":"65"})");
  const ChatMessage peers = CallHistoryMapper::toChatMessage(incoming, QStringLiteral("me-id"));
  EXPECT_EQ(peers.senderId, "u2");
  EXPECT_EQ(peers.text, QString::fromUtf8("Входящий звонок · 1:05"));
  ASSERT_TRUE(peers.call);
  EXPECT_EQ(*peers.call, (CallRecord{false, false, CallHistoryStatus::completed, 65}));
  // Without a start time the message carries the time of parsing.
  EXPECT_EQ(peers.createdAt, kNow);
}

}  // namespace
}  // namespace lumex::test
