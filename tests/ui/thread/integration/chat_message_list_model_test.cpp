// The thread's list model applies a new list as runs of inserts and
// removals, moves and one-row changes, never a reset.
#include "ui/thread/chat_message_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "ui/thread/chat_message_parts.h"

namespace lumex::test {

namespace {

// Rows differ only in id and in a text made from it, "ta" for "a". Two calls with the same ids
// give equal rows, so a test can change one field and know that nothing else differs.
QList<ChatThreadRow> rowsOf(const QStringList& ids, const QString& text = QStringLiteral("t")) {
  QList<ChatThreadRow> rows;
  for (const QString& id : ids) {
    ChatThreadRow row;
    row.message.id = id;
    row.message.text = text + id;
    rows << row;
  }
  return rows;
}

QStringList idsOf(const ChatMessageListModel& model) {
  QStringList ids;
  for (const ChatThreadRow& row : model.rows()) ids << row.message.id;
  return ids;
}

// Empty parts are skipped so that "" means an empty list and not a single row with an empty id.
QStringList split(const char* text) { return QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts); }

}  // namespace

// Neighbouring rows count as one run and cost one signal, however many they are. Going from "a b c
// d e" to "b d" takes three removals because a, c and e do not touch. Going from "a b c" to "c a
// b" must move c alone, once, and not a and b in turn.
TEST(ChatMessageListModelTest, AppliesEachChangeWithTheFewestSignals) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    int inserts;
    int removes;
    int moves;
  };
  const Case cases[] = {
      {"first load", "", "a b c", 1, 0, 0},
      {"older page in front", "d e f", "a b c d e f", 1, 0, 0},
      {"live message at the end", "a b c", "a b c d", 1, 0, 0},
      {"removed in the middle", "a b c d", "a d", 0, 1, 0},
      {"three runs removed", "a b c d e", "b d", 0, 3, 0},
      {"moved up", "a b c", "c a b", 0, 0, 1},
      {"replaced all", "a b", "c d", 1, 1, 0},
      {"repeated id shown once", "", "a b a", 1, 0, 0},
      {"emptied", "a b", "", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessageListModel model;
    // The tester listens to the model's signals and checks that rows, counts and indexes agree
    // with them. In fatal mode a broken promise stops the run at that point.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The starting list is set before the spies exist, so they count only the signals of the
    // second call.
    model.setRows(rowsOf(split(c.before)), QStringLiteral("me"));
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setRows(rowsOf(split(c.after)), QStringLiteral("me"));
    // The expected ids keep the first of each repeated id, so "a b a" becomes "a b".
    QStringList expected;
    for (const QString& id : split(c.after)) {
      if (!expected.contains(id)) expected << id;
    }
    EXPECT_EQ(idsOf(model), expected);
    EXPECT_EQ(inserts.count(), c.inserts);
    EXPECT_EQ(removes.count(), c.removes);
    EXPECT_EQ(moves.count(), c.moves);
    // A reset would make a view drop and rebuild all its delegates.
    EXPECT_EQ(resets.count(), 0);
    // The lookup by id has to follow every insert, removal and move, or later calls would reach
    // the wrong row.
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(model.indexOf(expected[i]), i);
  }
}

TEST(ChatMessageListModelTest, AChangedMessageRedrawsOnlyItsRow) {
  ChatMessageListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(rowsOf({"a", "b", "c"}), QStringLiteral("me"));
  // These rows are built anew with equal contents, so rows a and c stay silent only if the model
  // compares values.
  QList<ChatThreadRow> next = rowsOf({"a", "b", "c"});
  next[1].message.reactions =
      ReactionMap{{QStringLiteral("👍"), {QStringLiteral("me"), QStringLiteral("u2")}}};
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  model.setRows(next, QStringLiteral("me"));
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].toModelIndex().row(), 1);
  // The third argument of dataChanged lists the roles to read again. Naming just the reactions
  // spares the bindings of the other roles.
  EXPECT_EQ(changes[0][2].value<QList<int>>(), QList<int>{ChatMessageListModel::reactionsRole});
  const QVariantList reactions = model.data(model.index(1), ChatMessageListModel::reactionsRole).toList();
  ASSERT_EQ(reactions.size(), 1);
  // The map goes from an emoji to the ids of those who chose it. Two ids give a count of 2, and
  // the chip is "mine" because the viewer, "me", is among them.
  EXPECT_EQ(reactions[0].value<ReactionChip>().count, 2);
  EXPECT_TRUE(reactions[0].value<ReactionChip>().mine);
}

// The call takes all the rows or none: for "x b" the new x stays out as well, because b is already
// shown. The result tells the caller which it was, and a refusal sends no insert signal.
TEST(ChatMessageListModelTest, OlderRowsGoInFrontAsOneInsertUnlessOneIsShownOrRepeated) {
  struct Case {
    const char* name;
    const char* front;
    bool put;
  };
  const Case cases[] = {
      {"new rows", "x y", true},
      {"one shown already", "x b", false},
      {"one repeated", "x x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatMessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(rowsOf({"a", "b", "c"}), QStringLiteral("me"));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_EQ(model.putInFront(rowsOf(split(c.front)), QStringLiteral("me")), c.put);
    const QStringList shown =
        c.put ? split(c.front) + QStringList{"a", "b", "c"} : QStringList{"a", "b", "c"};
    EXPECT_EQ(idsOf(model), shown);
    ASSERT_EQ(inserted.count(), c.put ? 1 : 0);
    // Ids already in the list must be found at their new places: after "x y" goes in front, a
    // moves from index 0 to 2.
    for (const QString& id : shown) EXPECT_EQ(model.indexOf(id), shown.indexOf(id));
    if (c.put) {
      // rowsInserted carries the parent, the first row and the last row, so two new rows in front
      // give 0 and 1.
      EXPECT_EQ(inserted[0][1].toInt(), 0);
      EXPECT_EQ(inserted[0][2].toInt(), 1);
      // The helper leaves ownId unset, so the viewer's id here was put in by the model.
      EXPECT_EQ(model.rows()[0].ownId, QStringLiteral("me"));
    }
  }
}

TEST(ChatMessageListModelTest, AnUpdatedRowRedrawsTheRolesThatChangedOrIsRemadeForAnotherKind) {
  ChatMessageListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setRows(rowsOf({"a", "b"}), QStringLiteral("me"));
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  // A copy of the model's row, which already holds the viewer's id from setRows. Only the two
  // fields set next differ from what is shown.
  ChatThreadRow day = model.rows()[1];
  day.showDaySeparator = true;
  day.dayLabel = QStringLiteral("Вчера");
  model.updateRow(1, day);
  // Both fields travel in a single signal that names their two roles.
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(changes[0][2].value<QList<int>>(),
            (QList<int>{ChatMessageListModel::showDaySeparatorRole, ChatMessageListModel::dayLabelRole}));
  EXPECT_EQ(model.rows()[1].ownId, QStringLiteral("me"));
  // The same values again: nothing to redraw.
  model.updateRow(1, day);
  EXPECT_EQ(changes.count(), 1);
  // A notice where a bubble was takes a delegate of its own.
  ChatThreadRow notice = model.rows()[0];
  notice.message.isSystem = true;
  model.updateRow(0, notice);
  // The row is taken out and comes back at the same index: one removal is seen, yet the ids still
  // read a, b.
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(idsOf(model), (QStringList{"a", "b"}));
  EXPECT_EQ(model.data(model.index(0), ChatMessageListModel::kindRole).toInt(),
            int(ChatMessageListModel::ItemKind::System));
}

// Some values depend on who is looking, so the same messages can need redrawing when only the
// viewer changes. Row b holds nothing tied to a viewer and must send no signal.
TEST(ChatMessageListModelTest, AnotherViewerRedrawsOnlyWhatIsTheirs) {
  ChatMessageListModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QList<ChatThreadRow> rows = rowsOf({"a", "b", "c"});
  rows[0].message.reactions = ReactionMap{{QStringLiteral("👍"), {QStringLiteral("me")}}};
  // Votes are keyed by the option's index, so "me" has voted for option 0.
  rows[2].message.poll =
      ChatPoll{QStringLiteral("?"), {QStringLiteral("да")}, PollVotes{{0, {QStringLiteral("me")}}}};
  model.setRows(rows, QStringLiteral("me"));
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  // The messages are the same as before and only the viewer's id differs, so each signal below
  // comes from that id.
  model.setRows(rows, QStringLiteral("other"));
  ASSERT_EQ(changes.count(), 2);
  EXPECT_EQ(changes[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changes[0][2].value<QList<int>>(), QList<int>{ChatMessageListModel::reactionsRole});
  EXPECT_EQ(changes[1][0].toModelIndex().row(), 2);
  // The poll and its options as the bubble reads them.
  EXPECT_EQ(changes[1][2].value<QList<int>>(),
            (QList<int>{ChatMessageListModel::pollRole, ChatMessageListModel::pollOptionsRole}));
  // The vote belongs to "me", so for the viewer "other" the option is no longer marked as voted.
  EXPECT_FALSE(model.data(model.index(2), ChatMessageListModel::pollRole).value<PollCard>().options[0].voted);
}

// Three rows, a poll, a call and a message awaiting decryption, are read through the roles. A role
// that does not fit its row must still give a plain empty value of its type, such as false, 0 or
// an empty string.
TEST(ChatMessageListModelTest, RolesReadTheMessageAsTheBubblesNeedIt) {
  ChatMessageListModel model;
  ChatThreadRow row;
  row.message.id = QStringLiteral("r");
  row.message.kind = ChatMessageKind::poll;
  // None of the three rows has this id and no quoted text is set, so the reply line falls back to
  // the general word "Сообщение".
  row.message.replyToMessageId = QStringLiteral("x");
  row.message.poll = ChatPoll{QStringLiteral("Куда?"),
                              {QStringLiteral("Туда"), QStringLiteral("Сюда")},
                              PollVotes{{1, {QStringLiteral("me")}}}};
  row.isOwn = false;
  ChatThreadRow call;
  call.message.id = QStringLiteral("call_1");
  call.message.kind = ChatMessageKind::call;
  // The two flags are read back below as outgoing and video.
  call.message.call = CallRecord{true, true, CallHistoryStatus::missed, 0};
  ChatThreadRow pending;
  pending.message.id = QStringLiteral("p");
  pending.message.isPendingDecrypt = true;
  // A file name with a right-to-left override shows as it is spelt.
  row.message.fileName = QStringLiteral("фото\u202Egpj.exe");
  model.setRows({row, call, pending}, QStringLiteral("me"));

  const auto value = [&](int r, int role) { return model.data(model.index(r), role); };
  // Two roles tell rows apart: this one separates messages from calls, notices and pending rows,
  // and the content kind then says what a message holds.
  EXPECT_EQ(value(0, ChatMessageListModel::kindRole).toInt(), int(ChatMessageListModel::ItemKind::Message));
  EXPECT_EQ(value(0, ChatMessageListModel::contentKindRole).toInt(),
            int(ChatMessageListModel::ContentKind::Poll));
  EXPECT_EQ(value(0, ChatMessageListModel::pollQuestionRole).toString(), QStringLiteral("Куда?"));
  EXPECT_EQ(value(0, ChatMessageListModel::pollOptionsRole).toList().size(), 2);
  EXPECT_FALSE(value(0, ChatMessageListModel::callOutgoingRole).toBool());
  EXPECT_EQ(value(0, ChatMessageListModel::callStatusRole).toString(), QString());
  EXPECT_EQ(value(0, ChatMessageListModel::voiceDurationSecondsRole).toInt(), 0);
  EXPECT_EQ(value(0, ChatMessageListModel::replyTextRole).toString(), QStringLiteral("Сообщение"));
  EXPECT_EQ(value(0, ChatMessageListModel::deliveryStatusRole).toString(), QString());
  // The override character is dropped. Left in, it would turn the letters after it around, and the
  // name would look like "фотоexe.jpg", hiding that it ends in .exe.
  EXPECT_EQ(value(0, ChatMessageListModel::fileNameRole).toString(), QStringLiteral("фотоgpj.exe"));
  const QList<PollOptionLine> options = value(0, ChatMessageListModel::pollRole).value<PollCard>().options;
  ASSERT_EQ(options.size(), 2);
  // The only vote is under index 1, so the first option has none and the second is marked as the
  // viewer's.
  EXPECT_EQ(options[0].votes, 0);
  EXPECT_TRUE(options[1].voted);
  // The role for the whole call gives an invalid variant on a poll, unlike the single call roles
  // above, which give empty values.
  EXPECT_FALSE(value(0, ChatMessageListModel::callRole).isValid());
  EXPECT_EQ(value(1, ChatMessageListModel::kindRole).toInt(), int(ChatMessageListModel::ItemKind::Call));
  EXPECT_EQ(value(1, ChatMessageListModel::callRole).value<CallEntry>().status, QStringLiteral("missed"));
  EXPECT_EQ(value(1, ChatMessageListModel::callStatusRole).toString(), QStringLiteral("missed"));
  EXPECT_TRUE(value(1, ChatMessageListModel::callOutgoingRole).toBool());
  EXPECT_TRUE(value(1, ChatMessageListModel::callVideoRole).toBool());
  EXPECT_EQ(value(2, ChatMessageListModel::kindRole).toInt(), int(ChatMessageListModel::ItemKind::Pending));
  // Delegates reach the values by role name, so this name has to be in the table.
  EXPECT_TRUE(model.roleNames().values().contains("messageId"));
}

}  // namespace lumex::test
