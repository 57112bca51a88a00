// Quick sends end to end: Анна, in the desktop app against the loopback
// server, sends five texts one right after another while the server is slow
// to take the first; Борис's device fetches the chat and reads them in the
// order she typed them, with the server's times in that order too.
#include <gtest/gtest.h>

#include "tests/e2e/desktop_app_e2e.h"
#include "ui/composer/composer_bar_view_model.h"

namespace lumex::test {
namespace {

class SendOrderFlowE2e : public DesktopAppE2e {};

TEST_F(SendOrderFlowE2e, TextsSentQuicklyReachBorisInTheOrderSheTypedThem) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  QQuickItem* bar = app->item(QStringLiteral("composerBar"));
  ASSERT_TRUE(bar);
  auto* composer = bar->property("controller").value<ComposerBarViewModel*>();
  ASSERT_TRUE(composer);

  // The server takes its time over her first text: the later ones are
  // ready long before it is stored.
  testserver::FaultRule slow;
  slow.method = "POST";
  slow.path = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
  slow.delayMs = 400;
  server->core().faults.add(slow);

  QStringList typed;
  for (int i = 1; i <= 5; ++i) typed.append(QStringLiteral("Моё ") + QString::number(i));
  for (const QString& text : typed) {
    // Enter takes the next text as soon as the composer has handed on the last.
    ASSERT_TRUE(waitUntil([&] { return !composer->sending(); }));
    type(QStringLiteral("composerField"), text);
    QTest::keyClick(app->window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("composerField"), "text").isEmpty(); }));
  }
  ASSERT_TRUE(waitUntil([&] { return annasCount() == typed.size(); })) << annasCount();

  // Борис's device lists the chat and opens each of her texts.
  const QList<Json> listed = runTask(boris1->api->getMessages(chatId));
  QStringList read;
  // The server's times are written to the microsecond, fixed width.
  std::string lastTime;
  for (const Json& message : listed) {
    if (textForm(message, "senderUserId") != annaUserId) continue;
    const QString id = textForm(message, "id");
    const QString plain = runTask(boris1->crypto->decryptMessage(
        chatId, id, E2eeMessageCrypto::packRemoteCiphertext(message), annaUserId, annaUserId));
    read.append(MessageEnvelopeCodec::parse(plain).body);
    const std::string at = textForm(message, "createdAt").toStdString();
    EXPECT_GT(at, lastTime) << read.last().toStdString();
    lastTime = at;
  }
  EXPECT_EQ(read, typed) << read.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
}  // namespace lumex::test
