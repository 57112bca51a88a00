// The chat thread screen over an in-memory chat: paging older messages keeps
// the reader's place, and the whole screen as a picture.
#include <gtest/gtest.h>

#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <algorithm>

#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

const QByteArray kThreadScreen = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 1280; height: 800; visible: true
    ChatThreadPage { objectName: "screen"; anchors.fill: parent; chatId: "c1"; title: "Анна Петрова"; embedded: true }
}
)";

// The delegate of a message on screen, or none when it is not built.
QQuickItem* delegateOf(QQuickItem* list, const QString& messageId) {
  QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
  for (QQuickItem* child : content->childItems()) {
    if (child->property("messageId").toString() == messageId && child->isVisible()) return child;
  }
  return nullptr;
}

struct ThreadScreen {
  explicit ThreadScreen(StoredThreadSource& source)
      : scene((windowScreens().chatThread = &source, kThreadScreen)) {}
  ~ThreadScreen() {
    scene.root.reset();
    windowScreens().chatThread = nullptr;
  }
  QObject* viewModel() const { return scene.item("screen")->property("viewModel").value<QObject*>(); }
  QQuickItem* list() const { return scene.item("messageList"); }
  bool opened() const {
    return viewModel() && !viewModel()->property("initialOpenInProgress").toBool() && list() &&
           list()->property("count").toInt() > 0;
  }
  // Waits until the thread is open and drawn.
  bool waitOpened() const {
    if (!scene.window || !waitUntil([&] { return opened(); })) return false;
    settleFrames(scene.window);
    return true;
  }
  // Where the list begins: its top margin above the first row.
  qreal beginning() const {
    return list()->property("originY").toReal() - list()->property("topMargin").toReal();
  }
  // Scrolls up like a reader, 300 px a frame, and stops right after the step
  // that started an older page, before the page arrives; false when none did.
  bool scrollUpUntilAPageStarts(const StoredThreadSource& source) const {
    for (qreal y = list()->property("contentY").toReal();; y -= 300) {
      const qreal top = beginning();
      list()->setProperty("contentY", std::max(top, y));
      if (source.olderPageCalls > 0) return true;
      if (y <= top) return false;
      settleFrames(scene.window, 1);
    }
  }
  QmlScene scene;
};

// 120 messages m000..m119, a minute apart; the thread opens with the latest 50.
void storeMessages(StoredThreadSource& source) {
  const QDateTime start = QDateTime::currentDateTime().addDays(-1);
  for (int i = 0; i < 120; ++i) {
    // Texts of one to three lines, so rows differ in height.
    QString text = QStringLiteral("Сообщение %1").arg(i);
    if (i % 3 == 1) text += QStringLiteral("\nвторая строка");
    if (i % 5 == 2) text += QStringLiteral("\nещё одна строка\nи ещё");
    source.stored.append(threadMessage(QStringLiteral("m%1").arg(i, 3, 10, QLatin1Char('0')),
                                       i % 2 ? source.own : QStringLiteral("peer"), text,
                                       start.addSecs(60 * i)));
  }
}

}  // namespace

TEST(ChatThreadScreenUi, OlderPageKeepsTheTopMessageInPlace) {
  StoredThreadSource source;
  storeMessages(source);
  ThreadScreen screen(source);
  ASSERT_TRUE(screen.waitOpened()) << screen.scene.error.toStdString();
  QQuickItem* list = screen.list();
  EXPECT_EQ(list->property("count").toInt(), 50);
  // The thread opens at the latest message.
  EXPECT_TRUE(list->property("atYEnd").toBool());
  EXPECT_EQ(source.olderPageCalls, 0);

  // Scroll to the top like a reader would, in steps, until a page starts;
  // the top message's place is noted as the page starts loading.
  ASSERT_TRUE(screen.scrollUpUntilAPageStarts(source)) << "no page started at the top";
  QQuickItem* noted = delegateOf(list, "m070");
  ASSERT_TRUE(noted);
  const qreal before = noted->mapToScene(QPointF(0, 0)).y();
  EXPECT_TRUE(screen.viewModel()->property("loadingOlder").toBool());
  ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 100; }));
  settleFrames(screen.scene.window);
  QQuickItem* first = delegateOf(list, "m070");
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->mapToScene(QPointF(0, 0)).y(), before, 2.0);
  // One page: the rows before the top one, and those of its own millisecond.
  EXPECT_EQ(source.olderPageCalls, 2);
  EXPECT_FALSE(screen.viewModel()->property("loadingOlder").toBool());
}

// At the very top the first row is on screen as the page arrives: the rows
// shown keep their place and their delegates, the page goes above them.
TEST(ChatThreadScreenUi, OlderPageAtTheVeryTopKeepsTheShownRowsAndTheirDelegates) {
  StoredThreadSource source;
  storeMessages(source);
  ThreadScreen screen(source);
  ASSERT_TRUE(screen.waitOpened()) << screen.scene.error.toStdString();
  QQuickItem* list = screen.list();
  // Up in steps until a page starts, then at once (before it arrives) to
  // where the list begins.
  ASSERT_TRUE(screen.scrollUpUntilAPageStarts(source)) << "no page started at the top";
  list->setProperty("contentY", screen.beginning());
  ASSERT_TRUE(list->property("atYBeginning").toBool());
  ASSERT_TRUE(screen.viewModel()->property("loadingOlder").toBool());
  // The rows on screen as the page arrives: the first and the one below it.
  const QPointer<QQuickItem> first = delegateOf(list, "m070");
  const QPointer<QQuickItem> second = delegateOf(list, "m071");
  ASSERT_TRUE(first && second);
  const qreal firstY = first->mapToScene(QPointF(0, 0)).y();
  ASSERT_TRUE(waitUntil([&] { return list->property("count").toInt() == 100; }));
  settleFrames(screen.scene.window);
  EXPECT_EQ(delegateOf(list, "m070"), first.data());
  EXPECT_EQ(delegateOf(list, "m071"), second.data());
  ASSERT_TRUE(first && second);
  // Its day pill may go up to the page's first message of that day (the
  // rows below then move up by the pill); the row itself stays.
  EXPECT_NEAR(first->mapToScene(QPointF(0, 0)).y(), firstY, 2.0);
  // The page is above: the list goes on up from where it is.
  EXPECT_FALSE(list->property("atYBeginning").toBool());
}

// The list gives the rows scrolled out to the messages scrolled in: each row
// on screen answers to its own message's name and shows that message's
// text, and a row the list has let go of (beyond its cache, kept aside to
// be given again) answers to no name.
TEST(ChatThreadScreenUi, RowsScrolledOutShowTheMessagesScrolledIn) {
  StoredThreadSource source;
  storeMessages(source);
  QHash<QString, QString> texts;
  for (const ChatMessage& m : source.stored) texts.insert(m.id, m.text);
  ThreadScreen screen(source);
  ASSERT_TRUE(screen.waitOpened()) << screen.scene.error.toStdString();
  QQuickItem* list = screen.list();
  QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
  const qreal cache = list->property("cacheBuffer").toReal();
  // Which messages each row object has shown.
  QHash<QQuickItem*, QSet<QString>> shownBy;
  for (int step = 0; step < 12 && !list->property("atYBeginning").toBool(); ++step) {
    list->setProperty("contentY", std::max(screen.beginning(), list->property("contentY").toReal() - 300));
    settleFrames(screen.scene.window, 1);
    const qreal top = list->property("contentY").toReal();
    const qreal bottom = top + list->height();
    for (QQuickItem* row : content->childItems()) {
      const QString id = row->property("messageId").toString();
      if (id.isEmpty()) continue;
      SCOPED_TRACE(id.toStdString());
      QQuickItem* bubble = findItem(row, QStringLiteral("bubble_") + id);
      const qreal rowTop = row->y();
      const qreal rowBottom = row->y() + row->height();
      // The list keeps its current row (the first) made wherever it is.
      const bool current = row == list->property("currentItem").value<QQuickItem*>();
      if (!current && (rowBottom < top - cache - 1 || rowTop > bottom + cache + 1)) {
        EXPECT_EQ(bubble, nullptr) << "a row let go of still answers to its message's name";
        continue;
      }
      if (rowBottom <= top || rowTop >= bottom) continue;
      shownBy[row].insert(id);
      ASSERT_TRUE(bubble);
      EXPECT_EQ(screen.scene.item(QStringLiteral("bubble_") + id), bubble);
      QQuickItem* text = findItem(bubble, QStringLiteral("messageText"));
      ASSERT_TRUE(text);
      EXPECT_EQ(text->property("text").toString(), texts.value(id));
    }
  }
  // Some row showed more than one message on the way.
  EXPECT_TRUE(
      std::any_of(shownBy.cbegin(), shownBy.cend(), [](const QSet<QString>& ids) { return ids.size() > 1; }));
}

// Right after start the stored messages may still be loading: the thread
// shows it is opening until its first page comes, then the messages.
TEST(ChatThreadScreenUi, AThreadWhosePageIsOnItsWayShowsItIsOpening) {
  StoredThreadSource source;
  storeMessages(source);
  source.holdPages = true;
  ThreadScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  auto opening = [&] {
    QQuickItem* spinner = screen.scene.item("threadOpening");
    return spinner && spinner->isVisible() && spinner->property("running").toBool();
  };
  ASSERT_TRUE(waitUntil(opening));
  EXPECT_EQ(screen.list()->property("count").toInt(), 0);
  screen.scene.screenshot("chat-thread-opening");
  source.releasePages();
  ASSERT_TRUE(screen.waitOpened());
  EXPECT_EQ(screen.list()->property("count").toInt(), 50);
  EXPECT_FALSE(opening());
}

TEST(ChatThreadScreenUi, ScreenWithSeparatorsBubblesPlaceholderAndDeletedPill) {
  StoredThreadSource source;
  source.online = true;
  const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
  const QDateTime yesterday = today.addDays(-1).addSecs(9 * 3600);
  source.stored = {
      threadMessage("y1", "peer", "Ты завтра свободна?", yesterday),
      threadMessage("y2", source.own, "Да, после обеда", yesterday.addSecs(120)),
      threadMessage("t1", "peer", "Доброе утро! Как прошла встреча? :smile_mini_kiss_mini:", today),
      threadMessage("t2", source.own,
                    "Отлично, всё подписали. Расскажу вечером подробнее, сейчас бегу на следующую.",
                    today.addSecs(60)),
  };
  ChatMessage pending = threadMessage("t3", "peer", "", today.addSecs(120));
  pending.isPendingDecrypt = true;
  ChatMessage deleted = threadMessage("t4", "peer", "Сообщение удалено", today.addSecs(180));
  deleted.isSystem = true;
  deleted.isDeletedForAll = true;
  ChatMessage reply = threadMessage("t5", source.own, "Договорились, до вечера!", today.addSecs(240));
  reply.replyToMessageId = "t1";
  reply.replySnippet = "Доброе утро! Как прошла встреча?";
  reply.deliveryStatus = MessageDeliveryStatus::delivered;
  source.stored << pending << deleted << reply;

  ThreadScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  settleFrames(screen.scene.window);
  QQuickItem* list = screen.list();
  ASSERT_EQ(list->property("count").toInt(), 7);

  auto separatorOf = [&](const char* id) {
    QQuickItem* row = delegateOf(list, id);
    QQuickItem* pill = row ? findItem(row, "daySeparator") : nullptr;
    return pill && pill->isVisible()
               ? findItem(row, "daySeparator")->childItems().first()->property("text").toString()
               : QString();
  };
  EXPECT_EQ(separatorOf("y1"), "Вчера");
  EXPECT_EQ(separatorOf("y2"), "");
  EXPECT_EQ(separatorOf("t1"), "Сегодня");
  EXPECT_EQ(separatorOf("t2"), "");
  EXPECT_TRUE(findItem(delegateOf(list, "t3"), "pendingDecryptBar"));
  QQuickItem* notice = findItem(delegateOf(list, "t4"), "systemNotice");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->childItems().first()->property("text").toString(), "Сообщение удалено");
  EXPECT_EQ(findItem(screen.scene.window->contentItem(), "threadPresence")->property("text").toString(),
            "в сети");
  EXPECT_TRUE(findItem(screen.scene.window->contentItem(), "threadCallButton")->isVisible());
  EXPECT_TRUE(screen.scene.item("composerSlot"));
  screen.scene.screenshot("chat-thread-screen");
}

TEST(ChatThreadScreenUi, PollContactCallAndReactionsReachTheirBubbles) {
  StoredThreadSource source;
  const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
  ChatMessage poll = threadMessage("p1", "peer", "", today);
  poll.kind = ChatMessageKind::poll;
  poll.poll = ChatPoll{"Куда?", {"Кино", "Парк"}, PollVotes{{1, {source.own, "peer"}}}};
  poll.reactions = ReactionMap{{"👍", {"peer", source.own}}};
  ChatMessage contact = threadMessage("k1", "peer", "", today.addSecs(60));
  contact.kind = ChatMessageKind::contact;
  contact.sharedContact = SharedContact{"+79990001122", "Вера", std::nullopt, std::nullopt};
  ChatMessage call = threadMessage("call_1", source.own, "Исходящий звонок", today.addSecs(120));
  call.kind = ChatMessageKind::call;
  call.call = CallRecord{true, false, CallHistoryStatus::missed, 0};
  source.stored = {poll, contact, call};

  ThreadScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  settleFrames(screen.scene.window);
  QQuickItem* list = screen.list();

  QQuickItem* pollRow = delegateOf(list, "p1");
  ASSERT_TRUE(pollRow);
  QQuickItem* second = findItem(pollRow, "pollOption_1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->property("text").toString(), "Парк  (2)");
  QQuickItem* chip = findItem(pollRow, "reactionChip");
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->property("contentItem").value<QQuickItem*>()->property("text").toString(), "👍 2");

  QQuickItem* contactRow = delegateOf(list, "k1");
  ASSERT_TRUE(contactRow);
  QQuickItem* name = findItem(contactRow, "contactName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->property("text").toString(), "Вера");

  QQuickItem* callRow = delegateOf(list, "call_1");
  ASSERT_TRUE(callRow);
  QQuickItem* entry = findItem(callRow, "callEntry_call_1");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->property("isOutgoing").toBool());
  EXPECT_EQ(entry->property("status").toString(), "missed");
}

namespace {

// 40 short messages, the two sides in turn, with a 5 000-character one at
// `longAt` (the peer's).
void storeAroundALongMessage(StoredThreadSource& source, int longAt) {
  const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
  for (int i = 0; i < 40; ++i) {
    const bool isLong = i == longAt;
    QString text = isLong ? QStringLiteral("длинное слово ").repeated(358).left(5000)
                          : QStringLiteral("Коротко %1").arg(i);
    source.stored.append(threadMessage(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')),
                                       isLong || i % 2 == 0 ? QStringLiteral("peer") : source.own, text,
                                       start.addSecs(60 * i)));
  }
}

// Each bubble on screen lies on its sender's side, and a short one is narrow.
void expectBubblesOnTheirSides(QQuickItem* list, const StoredThreadSource& source) {
  QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
  const qreal top = list->property("contentY").toReal();
  const qreal bottom = top + list->height();
  for (QQuickItem* row : content->childItems()) {
    const QString id = row->property("messageId").toString();
    if (id.isEmpty() || !row->isVisible() || row->y() + row->height() <= top || row->y() >= bottom) continue;
    const auto message = std::find_if(source.stored.cbegin(), source.stored.cend(),
                                      [&](const ChatMessage& m) { return m.id == id; });
    ASSERT_NE(message, source.stored.cend());
    QQuickItem* bubble = findItem(row, QStringLiteral("bubble"));
    ASSERT_TRUE(bubble) << id.toStdString();
    QQuickItem* shell = bubble->parentItem();
    SCOPED_TRACE(id.toStdString());
    if (message->senderId == source.own) {
      EXPECT_NEAR(bubble->x() + bubble->width(), shell->width(), 1.0);
    } else {
      EXPECT_NEAR(bubble->x(), 0.0, 1.0);
    }
    if (message->text.size() < 20) {
      EXPECT_LT(bubble->width(), 200.0);
    }
  }
}

}  // namespace

// Rows the list reuses for a message of the other side keep no stretched
// width: every short bubble stays narrow on its side while the reader goes
// past a 5 000-character message, up and down again.
TEST(ChatThreadScreenUi, ShortBubblesNearALongMessageStayNarrowOnTheirSide) {
  StoredThreadSource source;
  storeAroundALongMessage(source, 20);
  ThreadScreen screen(source);
  ASSERT_TRUE(screen.waitOpened()) << screen.scene.error.toStdString();
  QQuickItem* list = screen.list();
  expectBubblesOnTheirSides(list, source);
  for (int step = 0; step < 60 && !list->property("atYBeginning").toBool(); ++step) {
    list->setProperty("contentY", std::max(screen.beginning(), list->property("contentY").toReal() - 250));
    settleFrames(screen.scene.window, 1);
    expectBubblesOnTheirSides(list, source);
  }
  for (int step = 0; step < 60 && !list->property("atYEnd").toBool(); ++step) {
    list->setProperty("contentY", list->property("contentY").toReal() + 250);
    settleFrames(screen.scene.window, 1);
    expectBubblesOnTheirSides(list, source);
  }
  screen.scene.screenshot("chat-thread-near-long-message");
}

// The thread opens at its newest message whatever lies before it: a tall
// message near the end never leaves the view inside it.
TEST(ChatThreadScreenUi, OpensAtTheNewestPastALongMessage) {
  for (const int longAt : {39, 38, 36, 30}) {
    SCOPED_TRACE(longAt);
    StoredThreadSource source;
    storeAroundALongMessage(source, longAt);
    ThreadScreen screen(source);
    ASSERT_TRUE(screen.waitOpened()) << screen.scene.error.toStdString();
    QQuickItem* list = screen.list();
    EXPECT_TRUE(list->property("atYEnd").toBool())
        << "contentY " << list->property("contentY").toReal() << " originY "
        << list->property("originY").toReal() << " contentHeight " << list->property("contentHeight").toReal()
        << " height " << list->height();
    QQuickItem* newest = delegateOf(list, "m39");
    ASSERT_TRUE(newest);
    const qreal newestBottom = newest->mapToItem(list, QPointF(0, newest->height())).y();
    EXPECT_LE(newestBottom, list->height());
    EXPECT_GT(newestBottom, list->height() - 40);
    if (longAt == 38) screen.scene.screenshot("chat-thread-opened-past-long-message");
  }
}
