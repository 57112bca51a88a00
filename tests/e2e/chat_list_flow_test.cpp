// The chat list end to end, while Борис writes from his own devices: a
// message in a chat Анна has not opened shows on its row at once (preview,
// time, unread tint and counter) and opening the chat clears the counter; a
// group Борис creates appears in the list without a restart; and a new
// account's avatar in the rail shows the initial of the name it registered.
#include <QSignalSpy>

#include "core/e2ee/sender_key_group_path.h"
#include "core/time/date_texts.h"
#include "desktop_app_e2e.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/settings/data/account_repository.h"
#include "ui/chatlist/chat_list_model.h"
#include "ui/kit/theme.h"

namespace lumex::test {
namespace {

class ChatListFlowE2e : public DesktopAppE2e {
 protected:
  // The time label a row shows for a message the server stamped today.
  QString labelOfStored(const QString& messageId) const {
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "id") != messageId) continue;
      const std::optional<QDateTime> at = parseUtcIso(textForm(message, "createdAt"));
      return at ? at->toLocalTime().toString(QStringLiteral("HH:mm")) : QStringLiteral("(no time)");
    }
    return QStringLiteral("(not stored)");
  }
  QQuickItem* tile(const QString& id) const { return app->item(QStringLiteral("chatRow_") + id); }
  QVariant tilePart(const QString& id, const QString& part, const char* name) const {
    QQuickItem* row = tile(id);
    QQuickItem* found = row ? findItem(row, part) : nullptr;
    return found ? found->property(name) : QVariant();
  }
  void SetUp() override {
    DesktopAppE2e::SetUp();
    if (registry) listNotices = std::make_unique<QSignalSpy>(&registry->services(), &AppServices::chatSynced);
  }

  // Waits until the start-up run after the sign-in is over, its detached
  // tail included (each announces once): what happens later reaches the list
  // only live.
  void waitUntilStartedUp() {
    ASSERT_TRUE(listNotices);
    ASSERT_TRUE(waitUntil([&] {
      const AppServices& services = registry->services();
      return services.heavyStartupDone() && !services.heavyStartupRunning() && listNotices->size() >= 2;
    }));
    processEvents();
  }

  std::unique_ptr<QSignalSpy> listNotices;
};

TEST_F(ChatListFlowE2e, AMessageInAChatNotOpenShowsOnItsRowLiveAndOpeningTheChatClearsTheCounter) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  const QString key = QStringLiteral("chat:") + chatId;
  ASSERT_TRUE(waitUntil([&] { return listRow(key).has_value(); })) << listKeys().join(' ').toStdString();
  EXPECT_EQ(listRow(key)->unread, 0);
  ASSERT_NO_FATAL_FAILURE(waitUntilStartedUp());
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());

  // Борис writes; Анна does nothing.
  const QString first = QString::fromUtf8("Ты где?");
  const QString firstId = borisWrites(first);
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<ChatListRow> row = listRow(key);
    return row && row->unread == 1 && row->chat.lastMessagePreview == first;
  })) << listRow(key).value_or(ChatListRow()).unread;
  ChatListRow row = *listRow(key);
  EXPECT_EQ(row.timeLabel, labelOfStored(firstId));
  EXPECT_FALSE(row.selected);
  // The tile draws it: tinted, the time in the accent and bold, the counter.
  QQuickItem* drawn = tile(chatId);
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(drawn->property("unread").toBool());
  EXPECT_EQ(drawn->property("badgeText").toString(), "1");
  EXPECT_EQ(drawn->property("preview").toString(), first);
  EXPECT_EQ(tilePart(chatId, QStringLiteral("tileTime"), "text").toString(), labelOfStored(firstId));
  EXPECT_EQ(tilePart(chatId, QStringLiteral("tileTime"), "color").value<QColor>(),
            Theme::instance().primary());
  EXPECT_EQ(tilePart(chatId, QStringLiteral("tileBackground"), "color").value<QColor>(),
            Theme::instance().withOpacity(Theme::instance().primary(), 0.06));

  // A second one counts on.
  const QString second = QString::fromUtf8("Ответь, пожалуйста");
  borisWrites(second);
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<ChatListRow> now = listRow(key);
    return now && now->unread == 2 && now->chat.lastMessagePreview == second;
  })) << listRow(key).value_or(ChatListRow()).unread;
  EXPECT_TRUE(
      waitUntil([&] { return tile(chatId) && tile(chatId)->property("badgeText").toString() == "2"; }));
  const QString picture = app->screenshot(QStringLiteral("e2e-chat-list-unread"));
  EXPECT_FALSE(QImage(picture).isNull());

  // Анна opens the chat: it is read, and the row shows nothing unread.
  click(QStringLiteral("chatRow_") + chatId);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<ChatListRow> now = listRow(key);
    return now && now->unread == 0 && now->selected;
  })) << listRow(key).value_or(ChatListRow()).unread;
  EXPECT_TRUE(waitUntil([&] {
    return tile(chatId) && tile(chatId)->property("badgeText").toString().isEmpty() &&
           !tile(chatId)->property("unread").toBool();
  }));
  EXPECT_EQ(listRow(key)->chat.lastMessagePreview, second);
  // Борис hears that both were read.
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<Json> stored = storedFrom(borisUserId);
    const Json readers = stored ? stored->value("readBy", Json::array()) : Json::array();
    return readers.size() == 1 && textForm(readers[0], "userId") == annaUserId;
  }));
}

TEST_F(ChatListFlowE2e, AGroupBorisCreatesAppearsInTheListLiveWithItsMessage) {
  boris1->crypto->setGroupPath(
      std::make_unique<SenderKeyGroupPath>(*boris1->crypto, std::make_shared<ReceivedSenderKeyMemory>()));
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  ASSERT_NO_FATAL_FAILURE(waitUntilStartedUp());
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());

  const QString groupId = textForm(
      runTask(boris1->api->createGroupChat(QString::fromUtf8("Дача"), QStringList{annaPhone}, std::nullopt)),
      "id");
  ASSERT_FALSE(groupId.isEmpty());
  const QString key = QStringLiteral("chat:") + groupId;
  ASSERT_TRUE(waitUntil([&] { return listRow(key).has_value(); })) << listKeys().join(' ').toStdString();
  EXPECT_EQ(listRow(key)->chat.title, QString::fromUtf8("Дача"));
  EXPECT_TRUE(listRow(key)->chat.isGroup);
  // Under its own section, after the direct chats.
  const QStringList keys = listKeys();
  EXPECT_LT(keys.indexOf(QStringLiteral("chat:") + chatId), keys.indexOf(QStringLiteral("section:groups")));
  EXPECT_EQ(keys.indexOf(QStringLiteral("section:groups")) + 1, keys.indexOf(key))
      << keys.join(' ').toStdString();
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatRow_") + groupId));

  // Борис writes into it: the row follows like any other.
  const QString text = QString::fromUtf8("Шашлыки в субботу");
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  ParsedEnvelope envelope;
  envelope.body = text;
  const MessageWirePayload wire = runTask(boris1->crypto->encryptForWire(
      groupId, true, id, std::nullopt, MessageEnvelopeCodec::encodeV1(envelope)));
  runTask(boris1->api->sendMessage(groupId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<ChatListRow> row = listRow(key);
    return row && row->unread == 1 && row->chat.lastMessagePreview == text;
  })) << listRow(key).value_or(ChatListRow()).chat.lastMessagePreview.value_or("(none)").toStdString();
  // It stays after the next full pull (a reconnection runs one).
  runTask(registry->services().syncChatsPull());
  EXPECT_TRUE(runTask(registry->services().chatsRepository().groups().listGroupParticipants(groupId))
                  .contains(annaPhone));
  EXPECT_EQ(runTask(registry->services().localChatsDatabase().countChatMessages(groupId)), 1);
}

TEST_F(ChatListFlowE2e, ANewAccountsAvatarInTheRailShowsTheInitialOfItsName) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  const QString phone = QStringLiteral("+79990000003");
  ASSERT_NO_FATAL_FAILURE(enterNumberAndCode(QStringLiteral("9990000003"), phone, QStringLiteral("Далее")));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("authNameField")));
  type(QStringLiteral("authNameField"), QString::fromUtf8("Вера"));
  click(QStringLiteral("authCreateButton"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));

  QQuickItem* rail = app->item(QStringLiteral("desktopRail"));
  ASSERT_TRUE(rail);
  QObject* shell = rail->property("shell").value<QObject*>();
  ASSERT_TRUE(shell);
  EXPECT_TRUE(waitUntil([&] {
    return shell->property("accountName").toString() == QString::fromUtf8("Вера");
  })) << shell->property("accountName").toString().toStdString();
  // The button's avatar draws the initial on its placeholder.
  QQuickItem* button = app->item(QStringLiteral("accountButton"));
  ASSERT_TRUE(button);
  QQuickItem* placeholder = findItem(button, QStringLiteral("avatarPlaceholder"));
  ASSERT_TRUE(placeholder);
  QString initial;
  for (QQuickItem* child : placeholder->childItems()) {
    if (child->isVisible()) initial = child->property("text").toString();
  }
  EXPECT_EQ(initial, QString::fromUtf8("В"));
  EXPECT_EQ(shell->property("accountTooltip").toString(), QString::fromUtf8("Вера"));
  // The account's profile holds the name too, not only the saved account.
  EXPECT_EQ(registry->services().accountRepository().displayName(), QString::fromUtf8("Вера"));
}

}  // namespace
}  // namespace lumex::test
