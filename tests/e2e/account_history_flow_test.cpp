// History stays readable across accounts and restarts: Анна has a direct
// chat and a group with Борис, both ways, and has forwarded his voice note;
// she adds Вера as a second account on the same computer, switches back,
// quits and starts the app again, switches to Вера and back once more and
// restarts again. Each time every message of both chats reads as it was
// written, and no decrypted attachment is left behind for the other account.
// The busy flows go further: messages reach Анна while Вера signs in, is
// active, restarts and switches, Вера chats with Борис herself, and Вера is
// finally removed from the computer.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <algorithm>
#include <functional>

#include "core/e2ee/sender_key_group_path.h"
#include "desktop_app_e2e.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/chat_thread_view_model.h"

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

  // A device writes an envelope into a chat, to `peer` in a direct chat; its id.
  QString sends(E2eeDevice& device, const QString& chat, bool group, const ParsedEnvelope& envelope,
                const QString& peer) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const MessageWirePayload wire = runTask(
        device.crypto->encryptForWire(chat, group, id, group ? std::nullopt : std::optional<QString>(peer),
                                      MessageEnvelopeCodec::encodeV1(envelope)));
    runTask(device.api->sendMessage(chat, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    return id;
  }
  QString writes(E2eeDevice& device, const QString& chat, bool group, const QString& text,
                 const QString& peer) {
    ParsedEnvelope envelope;
    envelope.body = text;
    return sends(device, chat, group, envelope, peer);
  }
  // Борис writes to Анна (or into a group) from his first device; its id.
  QString borisSends(const QString& chat, bool group, const ParsedEnvelope& envelope) {
    return sends(*boris1, chat, group, envelope, annaUserId);
  }
  QString borisWritesIn(const QString& chat, bool group, const QString& text) {
    return writes(*boris1, chat, group, text, annaUserId);
  }
  // The id of the user's newest message in a chat once the server has `before` + 1 of them.
  QString newestOf(const QString& userId, const QString& chat, int before) {
    QString id;
    EXPECT_TRUE(waitUntil([&] {
      int count = 0;
      for (const Json& message : server->storedMessages(chat)) {
        if (!isMessageOf(userId, message)) continue;
        ++count;
        id = textForm(message, "id");
      }
      return count > before;
    }));
    return id;
  }
  QString annasNewestIn(const QString& chat, int before) { return newestOf(annaUserId, chat, before); }
  int countOf(const QString& userId, const QString& chat) const {
    int count = 0;
    for (const Json& message : server->storedMessages(chat))
      if (isMessageOf(userId, message)) ++count;
    return count;
  }
  int annasCountIn(const QString& chat) const { return countOf(annaUserId, chat); }
  // A message the user wrote, not the key distribution the app sends into a group.
  static bool isMessageOf(const QString& userId, const Json& message) {
    return textForm(message, "senderUserId") == userId &&
           textOr(message, "messageType", QString()) != QLatin1String("key_distribution");
  }
  // The active account writes in a chat through the repository the composer
  // sends with; the id the server keeps.
  QString activeWrites(const QString& userId, const QString& chat, const QString& text) {
    const int before = countOf(userId, chat);
    runTask(chats().sendTextMessage(chat, text));
    return newestOf(userId, chat, before);
  }
  QString annaWrites(const QString& chat, const QString& text) {
    return activeWrites(annaUserId, chat, text);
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
  void expectHistoryReadable(const char* when) { expectReadable(history, when); }
  void expectReadable(const QList<Expected>& messages, const char* when) {
    SCOPED_TRACE(when);
    QHash<QString, QHash<QString, ChatMessage>> read;
    auto allRead = [&]() {
      read.clear();
      for (const Expected& expected : messages) {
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
    for (const Expected& expected : messages) {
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
    while (!notifier().current().isEmpty()) notifier().dismissCurrent();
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
  // Through the switcher from the rail's avatar; `during` runs right after
  // the click, while the switch is under way, and `beforeClick` once the
  // switcher is open.
  void switchAccount(const QString& from, const QString& to, const std::function<void()>& during = {},
                     const std::function<void()>& beforeClick = {}) {
    const QPointer<QQuickItem> shellBefore = app->item(QStringLiteral("desktopHomeShell"));
    openSwitcherOf(from);
    ASSERT_FALSE(HasFatalFailure());
    QQuickItem* target = ready(QStringLiteral("account_") + to);
    ASSERT_TRUE(target);
    if (beforeClick) beforeClick();
    clickItem(target);
    if (during) during();
    waitSwitcherClosed();
    waitActive(to);
    waitNewHomeShell(shellBefore);
  }
  // "Добавить аккаунт" from the switcher and the sign-in screen; `during`
  // runs right after the code is sent, while the sign-in completes.
  void addAccount(const QString& digits, const QString& phone, const QString& userId,
                  const std::function<void()>& during = {}) {
    openSwitcherOf(annaUserId);
    ASSERT_FALSE(HasFatalFailure());
    clickSettled(QStringLiteral("accountAdd"));
    waitSwitcherClosed();
    ASSERT_TRUE(app->waitForItem(QStringLiteral("authPhoneField")));
    type(QStringLiteral("authPhoneField"), digits);
    click(QStringLiteral("authPhoneButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("authCodeField")));
    ASSERT_TRUE(waitUntil(
        [&] { return property(QStringLiteral("authCodeButton"), "text") == QString::fromUtf8("Войти"); }));
    const QString code = server->lastSignInCode(phone).value_or(QString());
    ASSERT_EQ(code.size(), 5);
    type(QStringLiteral("authCodeField"), code);
    click(QStringLiteral("authCodeButton"));
    if (during) during();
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

  // The forwarded voice note's file, as Анна's app fetches and decrypts it.
  QByteArray forwardedNoteBytes() {
    const ChatMessage forwarded = readChat(chatId).value(forwardedId);
    const std::optional<QString> ref = ChatMediaController::mediaReference(forwarded);
    if (!ref) return QByteArray();
    const std::optional<MediaCopy> copy =
        runTask(registry->services().mediaFileCache().resolveToLocalPath(*ref));
    QFile file(copy ? copy->path : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  void buildHistory(const QStringList& alsoInGroup);
  void historyFlow(const QString& digits, const QString& phone, const QString& secondId);
  void busyFlow(bool timePasses);

  QString veraUserId;
  QString groupId;
  QString forwardedId;
  QByteArray noteBytes;
  std::unique_ptr<E2eeDevice> vera;
  QList<Expected> history;
  QTemporaryDir files;
};

// Анна signs in and writes with Борис in their direct chat and in a group
// he makes with her and `alsoInGroup`, and forwards his voice note from the
// group into the direct chat.
void AccountHistoryFlowE2e::buildHistory(const QStringList& alsoInGroup) {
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
  groupId = textForm(runTask(boris1->api->createGroupChat(
                         QString::fromUtf8("Дача"), QStringList{annaPhone} + alsoInGroup, std::nullopt)),
                     "id");
  ASSERT_FALSE(groupId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return listed(groupId); }));
  const QString inGroup = QString::fromUtf8("Едем в субботу");
  history.append({groupId, borisWritesIn(groupId, true, inGroup), inGroup});
  const QString notePath = files.filePath(QStringLiteral("note.ogg"));
  noteBytes = QByteArray("OggS") + QByteArray(4000, 'v');
  {
    QFile note(notePath);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write(noteBytes);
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
  ASSERT_TRUE(runTask(chats().mediaSender().forwardChatMessage(groupId, note, chatId)));
  forwardedId = annasNewestIn(chatId, before);
  history.append({chatId, forwardedId, QString(), true, true});
  expectHistoryReadable("signed in");
}

// The whole flow with the second account given by its number.
void AccountHistoryFlowE2e::historyFlow(const QString& digits, const QString& phone,
                                        const QString& secondId) {
  buildHistory({});
  ASSERT_FALSE(HasFatalFailure());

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

// Messages keep reaching Анна, in the direct chat and in a group with Борис
// and Глеб, while Вера is active, while the app restarts on Вера's account
// and while a switch is under way; Вера chats with Борис herself. Each time
// Анна is back, all of it reads as written and the forwarded voice note's
// file is fetched and decrypted whole. With `timePasses`, minutes go by
// between the steps, so every timer of the app (delayed writes, key caches,
// reconnections, pre-key checks) runs as it would on a real computer.
void AccountHistoryFlowE2e::busyFlow(bool timePasses) {
  auto pass = [&] {
    if (!timePasses) return;
    clock.advance(std::chrono::minutes(2));
    processEvents();
  };
  const QString glebPhone = QStringLiteral("+79990000004");
  std::unique_ptr<E2eeDevice> gleb = std::move(seed(glebPhone, QString::fromUtf8("Глеб"), 1).second[0]);
  registerDevice(*gleb);
  gleb->crypto->setGroupPath(
      std::make_unique<SenderKeyGroupPath>(*gleb->crypto, std::make_shared<ReceivedSenderKeyMemory>()));
  buildHistory({glebPhone});
  ASSERT_FALSE(HasFatalFailure());
  auto glebWrites = [&](const QString& text) {
    history.append({groupId, writes(*gleb, groupId, true, text, QString()), text});
  };
  auto borisWrites = [&](const QString& chat, bool group, const QString& text) {
    history.append({chat, borisWritesIn(chat, group, text), text});
  };
  glebWrites(QString::fromUtf8("Я возьму мангал"));
  expectHistoryReadable("Глеб writes in the group");
  EXPECT_EQ(forwardedNoteBytes(), noteBytes);
  pass();

  // Борис and Глеб write to Анна while Вера signs in.
  addAccount(QStringLiteral("9990000003"), veraPhone, veraUserId, [&] {
    for (int i = 1; i <= 3; ++i) borisWrites(chatId, false, QString::fromUtf8("Ты тут? %1").arg(i));
    glebWrites(QString::fromUtf8("Анна, ответь"));
  });
  ASSERT_FALSE(HasFatalFailure());
  // Вера's device on this computer can be written to.
  waitUntilAnnaListens();
  ASSERT_FALSE(HasFatalFailure());
  pass();
  borisWrites(chatId, false, QString::fromUtf8("Ты где?"));
  borisWrites(groupId, true, QString::fromUtf8("Кто берёт палатку?"));
  glebWrites(QString::fromUtf8("Палатка на мне"));

  // Вера and Борис have a direct chat of their own, both ways.
  const QString veraChat = textForm(runTask(boris1->api->createDirectChat(veraPhone)), "id");
  ASSERT_FALSE(veraChat.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return listed(veraChat); }));
  QList<Expected> veraHistory;
  auto borisWritesToVera = [&](const QString& text) {
    veraHistory.append({veraChat, writes(*boris1, veraChat, false, text, veraUserId), text});
  };
  borisWritesToVera(QString::fromUtf8("Вера, привет!"));
  ASSERT_TRUE(waitUntil([&] { return readChat(veraChat).contains(veraHistory.last().messageId); }));
  const QString fromVera = QString::fromUtf8("Привет, Борис");
  veraHistory.append({veraChat, activeWrites(veraUserId, veraChat, fromVera), fromVera});
  expectReadable(veraHistory, "Вера with Борис");
  pass();

  // The app quits on Вера's account and starts on it again; Анна's chats
  // go on meanwhile.
  restartApp();
  ASSERT_FALSE(HasFatalFailure());
  waitActive(veraUserId);
  expectReadable(veraHistory, "Вера after a restart");
  pass();
  borisWrites(chatId, false, QString::fromUtf8("Ответь, когда сможешь"));
  glebWrites(QString::fromUtf8("Выезжаем в девять"));

  // Борис and Глеб write to Анна while the switch back is under way.
  switchAccount(veraUserId, annaUserId, [&] {
    borisWrites(chatId, false, QString::fromUtf8("Я у подъезда"));
    glebWrites(QString::fromUtf8("Я тоже"));
  });
  ASSERT_FALSE(HasFatalFailure());
  expectHistoryReadable("back to Анна after a restart on Вера");
  EXPECT_EQ(forwardedNoteBytes(), noteBytes);
  pass();

  // Once more to Вера and back, Борис writing to each while a switch runs;
  // the first switch leaves while a run of his messages is still arriving.
  switchAccount(
      annaUserId, veraUserId,
      [&] {
        borisWrites(chatId, false, QString::fromUtf8("Не вижу тебя"));
        borisWritesToVera(QString::fromUtf8("Ты с нами?"));
      },
      [&] {
        for (int i = 1; i <= 6; ++i) borisWrites(chatId, false, QString::fromUtf8("Сообщение %1").arg(i));
        borisWrites(groupId, true, QString::fromUtf8("Где все?"));
        // Анна's own messages are still on their way out as she leaves.
        for (const auto& [chat, text] : {std::pair(chatId, QString::fromUtf8("Бегу!")),
                                         std::pair(groupId, QString::fromUtf8("Буду через час"))}) {
          const std::optional<ChatMessage> sent = runTask(chats().sendTextMessage(chat, text));
          ASSERT_TRUE(sent);
          history.append({chat, sent->id, text});
        }
      });
  ASSERT_FALSE(HasFatalFailure());
  expectReadable(veraHistory, "back to Вера");
  pass();
  switchAccount(veraUserId, annaUserId, [&] {
    borisWrites(groupId, true, QString::fromUtf8("Все в сборе"));
    borisWritesToVera(QString::fromUtf8("Ждём тебя"));
  });
  ASSERT_FALSE(HasFatalFailure());
  expectHistoryReadable("back to Анна again");
  EXPECT_EQ(forwardedNoteBytes(), noteBytes);
  pass();

  restartApp();
  ASSERT_FALSE(HasFatalFailure());
  waitActive(annaUserId);
  expectHistoryReadable("after a restart on Анна");
  EXPECT_EQ(forwardedNoteBytes(), noteBytes);
  pass();
  switchAccount(annaUserId, veraUserId);
  ASSERT_FALSE(HasFatalFailure());
  expectReadable(veraHistory, "Вера at the end");
  switchAccount(veraUserId, annaUserId);
  ASSERT_FALSE(HasFatalFailure());

  // Вера is removed from this computer; Анна's history stays, here and after a restart.
  openSwitcherOf(annaUserId);
  ASSERT_FALSE(HasFatalFailure());
  QQuickItem* veraCard = ready(QStringLiteral("account_") + veraUserId);
  ASSERT_TRUE(veraCard);
  clickItem(findItem(veraCard, QStringLiteral("accountRemove")));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("dialogConfirm")));
  click(QStringLiteral("dialogConfirm"));
  ASSERT_TRUE(waitUntil([&] {
    const QList<SavedAccount> saved = runTask(registry->services().authSessionRepository().listAccounts());
    return saved.size() == 1 && saved.first().userId == annaUserId;
  }));
  waitSwitcherClosed();
  borisWrites(chatId, false, QString::fromUtf8("Вера ушла?"));
  expectHistoryReadable("Вера removed");
  EXPECT_EQ(forwardedNoteBytes(), noteBytes);
  restartApp();
  ASSERT_FALSE(HasFatalFailure());
  waitActive(annaUserId);
  expectHistoryReadable("after a restart with Вера removed");
  EXPECT_EQ(forwardedNoteBytes(), noteBytes);
}

// Right after each switch, the first opening of the active account's chat
// shows its messages, readable.
TEST_F(AccountHistoryFlowE2e, AChatOpenedRightAfterASwitchShowsItsMessages) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());
  QHash<QString, QString> annas;
  for (int i = 1; i <= 2; ++i) {
    const QString text = QString::fromUtf8("Анне %1").arg(i);
    annas.insert(borisWritesIn(chatId, false, text), text);
  }
  ASSERT_TRUE(waitUntil([&] { return readChat(chatId).size() >= annas.size(); }));

  ASSERT_NO_FATAL_FAILURE(addAccount(QStringLiteral("9990000003"), veraPhone, veraUserId));
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());
  const QString veraChat = textForm(runTask(boris1->api->createDirectChat(veraPhone)), "id");
  ASSERT_FALSE(veraChat.isEmpty());
  QHash<QString, QString> veras;
  for (int i = 1; i <= 2; ++i) {
    const QString text = QString::fromUtf8("Вере %1").arg(i);
    veras.insert(writes(*boris1, veraChat, false, text, veraUserId), text);
  }
  ASSERT_TRUE(waitUntil([&] { return readChat(veraChat).size() >= veras.size(); }));

  // The open thread's messages of the chat, as shown: id to text, or to
  // "…" while one waits for its decryption.
  auto shownIn = [&](const QString& chat) {
    QHash<QString, QString> shown;
    QQuickItem* screen = app->item(QStringLiteral("chatThreadScreen"));
    auto* thread = screen ? screen->property("viewModel").value<ChatThreadViewModel*>() : nullptr;
    if (!thread || thread->chatId() != chat) return shown;
    for (const ChatThreadRow& row : thread->messages()->rows())
      shown.insert(row.message.id, row.message.isPendingDecrypt ? QStringLiteral("…") : row.message.text);
    return shown;
  };
  auto opensWith = [&](const QString& chat, const QHash<QString, QString>& expected) {
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatRow_") + chat));
    click(QStringLiteral("chatRow_") + chat);
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
    EXPECT_TRUE(waitUntil([&] {
      const QHash<QString, QString> shown = shownIn(chat);
      for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        if (shown.value(it.key()) != it.value()) return false;
      return true;
    })) << QStringList(shownIn(chat).values()).join(" | ").toStdString();
  };
  // Each time, Борис has written to the account away meanwhile: its app
  // fetches that while the chat opens.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    const QString toAnna = QString::fromUtf8("Пока тебя не было %1").arg(round);
    annas.insert(borisWritesIn(chatId, false, toAnna), toAnna);
    ASSERT_NO_FATAL_FAILURE(switchAccount(veraUserId, annaUserId));
    ASSERT_NO_FATAL_FAILURE(opensWith(chatId, annas));
    const QString toVera = QString::fromUtf8("Пока тебя не было %1").arg(round);
    veras.insert(writes(*boris1, veraChat, false, toVera, veraUserId), toVera);
    ASSERT_NO_FATAL_FAILURE(switchAccount(annaUserId, veraUserId));
    ASSERT_NO_FATAL_FAILURE(opensWith(veraChat, veras));
  }
}

// Анна leaves for Вера with her chat with Борис open while his messages
// keep coming: nothing of that chat is asked of the server under Вера's
// sign-in, neither by the thread on screen nor by the work the messages
// started (the server would learn which chats the other account has).
TEST_F(AccountHistoryFlowE2e, TheChatOfTheAccountLeftIsNeverAskedForUnderTheNextOne) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());
  ASSERT_NO_FATAL_FAILURE(addAccount(QStringLiteral("9990000003"), veraPhone, veraUserId));
  const QString veraChat = textForm(runTask(boris1->api->createDirectChat(veraPhone)), "id");
  ASSERT_FALSE(veraChat.isEmpty());

  // Requests made under Вера's sign-in for a chat she is not in.
  auto askedAsVera = [&]() {
    QStringList asked;
    const QString annas = QStringLiteral("/v1/chats/") + chatId;
    for (const auto& entry : server->core().store.requestLog) {
      if (entry.userId != veraUserId) continue;
      if (entry.path == annas || entry.path.startsWith(annas + QLatin1Char('/')))
        asked << entry.method + QLatin1Char(' ') + entry.path + QLatin1Char(' ') +
                     QString::number(entry.status);
    }
    return asked;
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(switchAccount(veraUserId, annaUserId));
    const QString before = QString::fromUtf8("Анна, ты тут? %1").arg(round);
    const QString seen = borisWritesIn(chatId, false, before);
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatRow_") + chatId));
    click(QStringLiteral("chatRow_") + chatId);
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
    QPointer<ChatThreadViewModel> thread;
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* screen = app->item(QStringLiteral("chatThreadScreen"));
      thread = screen ? screen->property("viewModel").value<ChatThreadViewModel*>() : nullptr;
      if (!thread || thread->chatId() != chatId) return false;
      const QList<ChatThreadRow>& rows = thread->messages()->rows();
      return std::any_of(rows.cbegin(), rows.cend(),
                         [&](const ChatThreadRow& row) { return row.message.id == seen; });
    }));
    // Борис goes on writing as Анна opens the switcher and while the switch runs.
    ASSERT_NO_FATAL_FAILURE(switchAccount(
        annaUserId, veraUserId,
        [&] {
          for (int i = 1; i <= 3; ++i) borisWritesIn(chatId, false, QString::fromUtf8("Уходишь? %1").arg(i));
        },
        [&] {
          for (int i = 1; i <= 3; ++i) borisWritesIn(chatId, false, QString::fromUtf8("Подожди %1").arg(i));
        }));
    // Вера's app has settled: the old screen is gone, and what Борис writes
    // to her reads.
    const QString toVera = QString::fromUtf8("Вера, привет %1").arg(round);
    const QString veraId = writes(*boris1, veraChat, false, toVera, veraUserId);
    ASSERT_TRUE(waitUntil(
        [&] { return (!thread || !thread->isOpen()) && readChat(veraChat).value(veraId).text == toVera; }));
    ASSERT_TRUE(waitUntil([&] { return !registry->services().heavyStartupRunning(); }));
    EXPECT_TRUE(askedAsVera().isEmpty()) << askedAsVera().join(", ").toStdString();
  }
}

TEST_F(AccountHistoryFlowE2e, HistoryStaysReadableWhileTheSecondAccountIsActiveOrRestarted) {
  busyFlow(false);
}

TEST_F(AccountHistoryFlowE2e, HistoryStaysReadableWhileTheSecondAccountIsBusyAndTimePasses) {
  busyFlow(true);
}

}  // namespace
}  // namespace lumex::test
