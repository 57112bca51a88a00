// History stays readable across accounts and restarts: Анна has a direct
// chat and a group with Борис, both ways, and has forwarded his voice note;
// she adds Вера as a second account on the same computer, switches back,
// quits and starts the app again, switches to Вера and back once more and
// restarts again. Each time every message of both chats reads as it was
// written, and no decrypted attachment is left behind for the other account.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QQuickItem>

#include "core/e2ee/sender_key_group_path.h"
#include "desktop_app_e2e.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"

namespace lumex::test {
namespace {

// What one message must read as: its text, or a voice note (forwarded or not).
struct Expected {
  QString chatId;
  QString messageId;
  QString text;
  bool voice = false;
  bool forwarded = false;
};

class AccountHistoryFlowE2e : public DesktopAppE2e {
 protected:
  AccountHistoryFlowE2e() { fileSecureStore = true; }
  static inline const QString veraPhone = QStringLiteral("+79990000003");

  void SetUp() override {
    DesktopAppE2e::SetUp();
    auto [id, devices] = seed(veraPhone, QString::fromUtf8("Вера"), 1);
    veraUserId = id;
    vera = std::move(devices[0]);
    registerDevice(*vera);
    boris1->crypto->setGroupPath(
        std::make_unique<SenderKeyGroupPath>(*boris1->crypto, std::make_shared<ReceivedSenderKeyMemory>()));
  }

  ChatsRepository& chats() { return registry->services().chatsRepository(); }

  // Борис writes an envelope into a chat from his first device; its id.
  QString borisSends(const QString& chat, bool group, const ParsedEnvelope& envelope) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const MessageWirePayload wire = runTask(boris1->crypto->encryptForWire(
        chat, group, id, group ? std::nullopt : std::optional<QString>(annaUserId),
        MessageEnvelopeCodec::encodeV1(envelope)));
    runTask(boris1->api->sendMessage(chat, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    return id;
  }
  QString borisWritesIn(const QString& chat, bool group, const QString& text) {
    ParsedEnvelope envelope;
    envelope.body = text;
    return borisSends(chat, group, envelope);
  }
  // The id of Анна's newest message in a chat once the server has `before` + 1 of them.
  QString annasNewestIn(const QString& chat, int before) {
    QString id;
    EXPECT_TRUE(waitUntil([&] {
      int count = 0;
      for (const Json& message : server->storedMessages(chat)) {
        if (!isAnnasMessage(message)) continue;
        ++count;
        id = textForm(message, "id");
      }
      return count > before;
    }));
    return id;
  }
  int annasCountIn(const QString& chat) const {
    int count = 0;
    for (const Json& message : server->storedMessages(chat))
      if (isAnnasMessage(message)) ++count;
    return count;
  }
  // A message Анна wrote, not the key distribution her app sends into a group.
  bool isAnnasMessage(const Json& message) const {
    return textForm(message, "senderUserId") == annaUserId &&
           textOr(message, "messageType", QString()) != QLatin1String("key_distribution");
  }
  // Анна writes in a chat through the repository the composer sends with;
  // the id the server keeps.
  QString annaWrites(const QString& chat, const QString& text) {
    const int before = annasCountIn(chat);
    runTask(chats().sendTextMessage(chat, text));
    return annasNewestIn(chat, before);
  }

  // The chat's messages as Анна's app reads them, once none waits for its
  // decryption in the background.
  QHash<QString, ChatMessage> readChat(const QString& chat) {
    QHash<QString, ChatMessage> byId;
    waitUntil([&] {
      byId.clear();
      for (const ChatMessage& message : runTask(chats().listMessages(chat))) {
        if (message.isPendingDecrypt) return false;
        byId.insert(message.id, message);
      }
      return true;
    });
    return byId;
  }
  // Every expected message reads as written.
  void expectHistoryReadable(const char* when) {
    SCOPED_TRACE(when);
    QHash<QString, QHash<QString, ChatMessage>> read;
    auto allRead = [&]() {
      read.clear();
      for (const Expected& expected : history) {
        if (!read.contains(expected.chatId)) read.insert(expected.chatId, readChat(expected.chatId));
        const auto found = read[expected.chatId].constFind(expected.messageId);
        if (found == read[expected.chatId].constEnd()) return false;
        if (expected.voice ? found->kind != ChatMessageKind::voice || found->isForwarded != expected.forwarded
                           : found->text != expected.text)
          return false;
      }
      return true;
    };
    if (waitUntil(allRead)) return;
    for (const Expected& expected : history) {
      const ChatMessage message = read[expected.chatId].value(expected.messageId);
      const bool right =
          expected.voice ? message.kind == ChatMessageKind::voice && message.isForwarded == expected.forwarded
                         : message.text == expected.text;
      if (right) continue;
      ADD_FAILURE() << "chat " << expected.chatId.toStdString() << " message "
                    << expected.messageId.toStdString() << " reads \"" << message.text.toStdString()
                    << "\" (kind " << toString(message.kind).toStdString() << ", forwarded "
                    << message.isForwarded << "), expected \"" << expected.text.toStdString() << "\"";
    }
  }

  // Decrypted attachment copies anywhere in their folder.
  QStringList decryptedCopies() const {
    QStringList found;
    QDirIterator it(
        QDir(AppDirectories::under(folder.path()).temporary).filePath(QStringLiteral("media_decrypt")),
        QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  }

  void openSwitcherOf(const QString& activeUserId) {
    while (!UiNotifier::instance().current().isEmpty()) UiNotifier::instance().dismissCurrent();
    settleFrames(app->window);
    click(QStringLiteral("accountButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("accountAdd")));
    ASSERT_TRUE(ready(QStringLiteral("account_") + activeUserId));
  }
  void waitActive(const QString& userId) {
    ASSERT_TRUE(waitUntil(
        [&] { return runTask(registry->services().authSessionRepository().readActiveUserId()) == userId; }));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
  }
  // Through the switcher from the rail's avatar.
  void switchAccount(const QString& from, const QString& to) {
    const QPointer<QQuickItem> shellBefore = app->item(QStringLiteral("desktopHomeShell"));
    openSwitcherOf(from);
    ASSERT_FALSE(HasFatalFailure());
    clickSettled(QStringLiteral("account_") + to);
    waitSwitcherClosed();
    waitActive(to);
    // The account is active before the switch ends: the home shell is then
    // built anew for it. Until the new one stands, a click lands on the old
    // shell, and what it opens goes with it.
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* shell = findShownItem(app->window->contentItem(), QStringLiteral("desktopHomeShell"));
      QQuickItem* navigator = app->item(QStringLiteral("navigator"));
      return shell && shell != shellBefore.data() && navigator && !navigator->property("busy").toBool();
    }));
  }
  void addAccount(const QString& digits, const QString& phone, const QString& userId) {
    openSwitcherOf(annaUserId);
    ASSERT_FALSE(HasFatalFailure());
    clickSettled(QStringLiteral("accountAdd"));
    waitSwitcherClosed();
    ASSERT_TRUE(app->waitForItem(QStringLiteral("authPhoneField")));
    enterNumberAndCode(digits, phone, QStringLiteral("Войти"));
    ASSERT_FALSE(HasFatalFailure());
    waitActive(userId);
  }
  // Quits and starts the app again on this computer's stored state: the
  // splash screen binds the account active at quit.
  void restartApp() {
    quitApp();
    startRegistry();
    openApp();
    ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
  }

  void historyFlow(const QString& digits, const QString& phone, const QString& secondId);

  QString veraUserId;
  std::unique_ptr<E2eeDevice> vera;
  QList<Expected> history;
  QTemporaryDir files;
};

// The whole flow with the second account given by its number.
void AccountHistoryFlowE2e::historyFlow(const QString& digits, const QString& phone,
                                        const QString& secondId) {
  ASSERT_TRUE(files.isValid());
  openApp();
  signInAsAnna();
  ASSERT_FALSE(HasFatalFailure());
  waitUntilAnnaListens();
  ASSERT_FALSE(HasFatalFailure());

  // The direct chat, both ways.
  const QString fromBoris = QString::fromUtf8("Привет, это Борис");
  history.append({chatId, borisWritesIn(chatId, false, fromBoris), fromBoris});
  ASSERT_TRUE(waitUntil([&] { return readChat(chatId).contains(history.last().messageId); }));
  const QString fromAnna = QString::fromUtf8("Привет, Борис!");
  history.append({chatId, annaWrites(chatId, fromAnna), fromAnna});

  // A group Борис made with Анна: his text, his voice note, her answer.
  const QString groupId = textForm(
      runTask(boris1->api->createGroupChat(QString::fromUtf8("Дача"), QStringList{annaPhone}, std::nullopt)),
      "id");
  ASSERT_FALSE(groupId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return listed(groupId); }));
  const QString inGroup = QString::fromUtf8("Едем в субботу");
  history.append({groupId, borisWritesIn(groupId, true, inGroup), inGroup});
  const QString notePath = files.filePath(QStringLiteral("note.ogg"));
  {
    QFile note(notePath);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(QByteArray("OggS") + QByteArray(4000, 'v'));
  }
  MediaUploadService borisUploads(*boris1->api, *boris1->client);
  const MediaUploadResult uploaded =
      runTask(borisUploads.uploadChatFile(groupId, true, QStringLiteral("voice"), notePath));
  ParsedEnvelope voiceNote;
  voiceNote.body = MediaBody::voice(3, uploaded.ref);
  const QString voiceId = borisSends(groupId, true, voiceNote);
  history.append({groupId, voiceId, QString(), true, false});
  ASSERT_TRUE(waitUntil([&] { return readChat(groupId).contains(voiceId); }));
  const QString groupAnswer = QString::fromUtf8("Я с вами");
  history.append({groupId, annaWrites(groupId, groupAnswer), groupAnswer});

  // Анна forwards his voice note into the direct chat.
  const ChatMessage note = readChat(groupId).value(voiceId);
  ASSERT_EQ(note.kind, ChatMessageKind::voice);
  const int before = annasCountIn(chatId);
  ASSERT_TRUE(runTask(chats().forwardChatMessage(groupId, note, chatId)));
  history.append({chatId, annasNewestIn(chatId, before), QString(), true, true});
  expectHistoryReadable("signed in");

  // Вера is added on the same computer; Борис writes to Анна meanwhile.
  addAccount(digits, phone, secondId);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(decryptedCopies().isEmpty()) << decryptedCopies().join(", ").toStdString();
  const QString meanwhile = QString::fromUtf8("Ты где?");
  history.append({chatId, borisWritesIn(chatId, false, meanwhile), meanwhile});

  switchAccount(secondId, annaUserId);
  ASSERT_FALSE(HasFatalFailure());
  expectHistoryReadable("back to Анна");

  restartApp();
  ASSERT_FALSE(HasFatalFailure());
  waitActive(annaUserId);
  expectHistoryReadable("after a restart");

  switchAccount(annaUserId, secondId);
  ASSERT_FALSE(HasFatalFailure());
  switchAccount(secondId, annaUserId);
  ASSERT_FALSE(HasFatalFailure());
  expectHistoryReadable("back to Анна again");

  restartApp();
  ASSERT_FALSE(HasFatalFailure());
  waitActive(annaUserId);
  expectHistoryReadable("after a second restart");

  quitApp();
  EXPECT_TRUE(decryptedCopies().isEmpty()) << decryptedCopies().join(", ").toStdString();
}

TEST_F(AccountHistoryFlowE2e, HistoryStaysReadableThroughAccountSwitchesAndRestarts) {
  historyFlow(QStringLiteral("9990000003"), veraPhone, veraUserId);
}

// The second account is the peer of the direct chat and a member of the group.
TEST_F(AccountHistoryFlowE2e, HistoryStaysReadableWhenThePeerSignsInOnTheSameComputer) {
  historyFlow(QStringLiteral("9990000002"), borisPhone, borisUserId);
}

}  // namespace
}  // namespace lumex::test
