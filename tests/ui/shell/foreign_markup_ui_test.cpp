// Text from other people that looks like markup is shown as the characters
// it is: an <img> in a title, a preview, a bubble, a reply, a poll or a
// contact card fetches nothing (a listener on loopback sees no connection)
// and the tag shows literally, on the chat list and in the chat thread. Every
// Text and Label of the app's QML states its text format, so a new one
// cannot fall back to Qt's guess (its "auto" format reads markup).
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QQuickItem>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/shell/open_chat.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Records every connection made to it.
class Listener {
 public:
  Listener() {
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost));
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        ++connections;
        socket->deleteLater();
      }
    });
  }
  QString imageUrl() const { return QStringLiteral("http://127.0.0.1:%1/x.png").arg(_server.serverPort()); }
  // Markup a hostile sender would write: a remote image, a huge heading.
  QString markup() const {
    return QStringLiteral("<img src=\"%1\"><h1>ВНИМАНИЕ</h1><font size=7>x</font>").arg(imageUrl());
  }
  int connections = 0;

 private:
  QTcpServer _server;
};

// Text items (Text, Label) under `root` whose text holds `part`.
QList<QQuickItem*> textItemsHolding(QQuickItem* root, const QString& part) {
  QList<QQuickItem*> out;
  if (!root) return out;
  if (root->inherits("QQuickText") && root->property("text").toString().contains(part)) out.append(root);
  for (QQuickItem* child : root->childItems()) out << textItemsHolding(child, part);
  return out;
}

// Every visible text that holds the tag shows it as plain characters: its
// format is plain, and it is as wide as its characters (an image or a
// heading would leave the tag's characters undrawn).
void expectShownLiterally(QQuickItem* root, const QString& tag, int atLeast) {
  const QList<QQuickItem*> items = textItemsHolding(root, tag);
  int shown = 0;
  for (QQuickItem* item : items) {
    if (!item->isVisible()) continue;
    ++shown;
    EXPECT_EQ(item->property("textFormat").toInt(), int(Qt::PlainText))
        << item->objectName().toStdString() << ": " << item->property("text").toString().toStdString();
  }
  EXPECT_GE(shown, atLeast);
}

// An image load started by the screen reaches the listener within this time;
// none must.
bool connectionArrives(const Listener& listener) {
  return waitUntil([&] { return listener.connections > 0; }, std::chrono::milliseconds(1500));
}

class ForeignMarkupUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override {
    OpenChat::clearDesktopSelection();
    windowScreens().chatList = &chatList;
    windowScreens().stories = &chatList;
    windowScreens().chatThread = &thread;
  }
  void TearDown() override {
    windowScreens().chatThread = nullptr;
    windowScreens().chatList = standInScreens().chatList;
    windowScreens().stories = standInScreens().stories;
    OpenChat::clearDesktopSelection();
  }
  Listener listener;
  FakeShellServices services;
  FakeChatListSource chatList;
  StoredThreadSource thread;
};

}  // namespace

TEST_F(ForeignMarkupUi, ChatListShowsTitlesAndPreviewsAsTheirCharacters) {
  ChatSummary chat;
  chat.id = "d1";
  chat.title = "Анна " + listener.markup();
  chat.avatar = "А";
  chat.lastMessagePreview = listener.markup();
  chat.updatedAt = QDateTime::currentDateTime();
  ChatSummary pinned = chat;
  pinned.id = "d2";
  pinned.lastMessagePreview.reset();
  pinned.pinnedMessagePreview = listener.markup();
  chatList.chats = {chat, pinned};

  AppWindow app;
  ASSERT_TRUE(app.waitForItem("chatRow_d2"));
  settleFrames(app.window);
  EXPECT_FALSE(connectionArrives(listener)) << "the chat list fetched " << listener.imageUrl().toStdString();
  // Two titles, a preview and a pinned preview.
  expectShownLiterally(app.window->contentItem(), "<img src=", 4);
}

TEST_F(ForeignMarkupUi, ChatThreadShowsBubblesRepliesPollsAndContactsAsTheirCharacters) {
  thread.group = true;
  const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
  auto message = [&](const QString& id, const QString& text, qint64 seconds) {
    ChatMessage m;
    m.id = id;
    m.chatId = "c1";
    m.senderId = "peer";
    m.text = text;
    m.createdAt = at.addSecs(seconds);
    m.sentAt = m.createdAt;
    m.deliveryStatus = MessageDeliveryStatus::read;
    return m;
  };
  ChatMessage bubble = message("m1", listener.markup(), 0);
  ChatMessage reply = message("m2", "ответ", 10);
  reply.replyToMessageId = "m1";
  reply.replySnippet = listener.markup();
  ChatMessage poll = message("m3", "", 20);
  poll.kind = ChatMessageKind::poll;
  poll.poll = ChatPoll{listener.markup(), {listener.markup(), "нет"}, {}};
  ChatMessage contact = message("m4", "", 30);
  contact.kind = ChatMessageKind::contact;
  contact.sharedContact = SharedContact{"+79990000000", listener.markup(), std::nullopt, std::nullopt};
  thread.stored = {bubble, reply, poll, contact};
  thread.pinned = listener.markup();

  const QByteArray qml = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 1280; height: 800; visible: true
    ChatThreadPage { objectName: "screen"; anchors.fill: parent; chatId: "c1"; title: "Группа"; embedded: true }
}
)";
  QmlScene scene(qml);
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* list = scene.item("messageList");
    return list && list->property("count").toInt() >= 4;
  }));
  settleFrames(scene.window);
  EXPECT_FALSE(connectionArrives(listener))
      << "the chat thread fetched " << listener.imageUrl().toStdString();
  // The bubble, the reply's quote, the poll's question and option, the
  // contact's name.
  expectShownLiterally(scene.window->contentItem(), "<img src=", 5);
  scene.root.reset();
}

// ---- Every text of the app's QML states its format ----

namespace {

// The body of the element whose "{" is at `open`, without its children's
// bodies; strings and comments are skipped when counting braces.
QString ownBody(const QString& qml, qsizetype open) {
  QString body;
  int depth = 0;
  for (qsizetype i = open; i < qml.size(); ++i) {
    const QChar c = qml[i];
    if (c == u'"' || c == u'\'') {
      const qsizetype start = i;
      for (++i; i < qml.size() && qml[i] != c; ++i) {
        if (qml[i] == u'\\') ++i;
      }
      if (depth == 1) body += qml.mid(start, i - start + 1);
      continue;
    }
    if (c == u'/' && i + 1 < qml.size() && qml[i + 1] == u'/') {
      i = qml.indexOf(u'\n', i);
      if (i < 0) break;
      continue;
    }
    if (c == u'{') {
      ++depth;
      continue;
    }
    if (c == u'}' && --depth == 0) break;
    if (depth == 1) body += c;
  }
  return body;
}

}  // namespace

TEST(AppQml, EveryTextOfTheAppStatesItsFormat) {
  // Rich text only for texts our own code built with the other person's
  // part escaped (the properties named ...Html).
  const QRegularExpression element(QStringLiteral(R"((?<![\w.])(Text|Label|TextEdit|TextArea)\s*\{)"));
  const QRegularExpression format(QStringLiteral(R"(\btextFormat\s*:\s*([\w.]+))"));
  const QRegularExpression escapedSource(QStringLiteral(R"(\btext\s*:\s*[\w.]+Html\s*(;|$))"),
                                         QRegularExpression::MultilineOption);
  int files = 0;
  int elements = 0;
  QDirIterator it(QStringLiteral(":/qt/qml/Lumex"), {QStringLiteral("*.qml")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString qml = QString::fromUtf8(file.readAll());
    ++files;
    for (auto match = element.globalMatch(qml); match.hasNext();) {
      const QRegularExpressionMatch found = match.next();
      const qsizetype lineStart = qml.lastIndexOf(u'\n', found.capturedStart()) + 1;
      if (qml.mid(lineStart, found.capturedStart() - lineStart).trimmed().startsWith(QStringLiteral("//")))
        continue;
      ++elements;
      const QString body = ownBody(qml, found.capturedEnd() - 1);
      const int line = qml.left(found.capturedStart()).count(u'\n') + 1;
      const QRegularExpressionMatch declared = format.match(body);
      if (!declared.hasMatch()) {
        ADD_FAILURE() << path.toStdString() << ":" << line << ": " << found.captured(1).toStdString()
                      << " without textFormat";
        continue;
      }
      if (!declared.captured(1).endsWith(QStringLiteral(".PlainText"))) {
        EXPECT_TRUE(escapedSource.match(body).hasMatch())
            << path.toStdString() << ":" << line << ": rich text from a source that is not escaped";
      }
    }
  }
  EXPECT_GT(files, 40);
  EXPECT_GT(elements, 80);  // icons are Icon items, plain by construction
}
