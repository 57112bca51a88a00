// The chat list's keyboard over a fake source: where the current row lands
// when the list takes the focus, how Up and Down skip titles, what Enter
// opens, and Ctrl+Up/Down's neighbour chats in the list's own order.
#include <gtest/gtest.h>

#include "tests/support/run_task.h"
#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "ui/chatlist/chat_list_view_model.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"

using namespace lumex;
using namespace lumex::test;

namespace {

ChatSummary keysChat(const QString& id, const QString& title, bool group = false) {
  ChatSummary c;
  c.id = id;
  c.title = title;
  c.isGroup = group;
  return c;
}

class ChatListKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenChat::clearDesktopSelection();
    windowRouter().reset();
    windowRouter().pushNamedAndRemoveAll("/chats");
    // Rows: the archive entry, "Личные чаты", Анна, "Группы", Семья, Друзья.
    source.chats = {keysChat("g1", "Семья", true), keysChat("d1", "Анна"), keysChat("g2", "Друзья", true)};
    source.archived = {keysChat("a1", "Старый")};
  }
  void TearDown() override {
    OpenChat::clearDesktopSelection();
    windowRouter().reset();
  }
  QString selected() const { return OpenChat::instance().selectedChatId(); }

  FakeShellServices services;
  FakeChatListSource source;
  ManualClock clock;
};

}  // namespace

TEST_F(ChatListKeysTest, TheCurrentRowSkipsTitlesAndStartsOnTheSelectedOrFirstChat) {
  ChatListViewModel screen(source, source, services, clock);
  ScreenContext::attach(screen, &windowScreens());
  ASSERT_EQ(screen.rows()->rowCount(), 6);

  struct Case {
    const char* what;
    QString selectedChat;
    int current;
    int expected;
  } focusCases[] = {
      {"nothing moved yet: the first chat, not the archive", "", -1, 2},
      {"the selected chat", "g1", -1, 4},
      {"a row moved to by keys stays", "g1", 0, 0},
      {"a title is no place for the mark", "", 3, 2},
  };
  for (const Case& c : focusCases) {
    screen.setSelectedChatId(c.selectedChat);
    EXPECT_EQ(screen.focusRow(c.current), c.expected) << c.what;
  }

  const struct {
    int from;
    int step;
    int expected;
  } steps[] = {{2, 1, 4}, {4, 1, 5}, {5, 1, 5}, {4, -1, 2}, {2, -1, 0}, {0, -1, 0}, {-1, 1, 0}};
  for (const auto& s : steps) {
    EXPECT_EQ(screen.stepRow(s.from, s.step), s.expected) << s.from << " by " << s.step;
  }
}

TEST_F(ChatListKeysTest, EnterOpensWhatATapOpens) {
  ChatListViewModel screen(source, source, services, clock);
  ScreenContext::attach(screen, &windowScreens());
  screen.activateRow(1);
  screen.activateRow(99);
  EXPECT_EQ(selected(), "");
  EXPECT_EQ(windowRouter().routeNames(), QStringList{"/chats"});

  screen.activateRow(4);
  EXPECT_EQ(selected(), "g1");
  screen.activateRow(0);
  EXPECT_EQ(windowRouter().routeNames(), (QStringList{"/chats", "/archived-chats"}));
  // The archive closes; the list reloads after it.
  windowRouter().pop();
  processEvents();
}

TEST_F(ChatListKeysTest, NeighbourChatsFollowTheListOrderAndStopAtTheEnds) {
  ChatListViewModel screen(source, source, services, clock);
  ScreenContext::attach(screen, &windowScreens());
  // The list's order is by section: Анна, Семья, Друзья.
  const struct {
    int step;
    QString expected;
  } moves[] = {{1, "d1"}, {1, "g1"}, {1, "g2"}, {1, "g2"}, {-1, "g1"}, {-1, "d1"}, {-1, "d1"}};
  for (const auto& move : moves) {
    screen.openAdjacentChat(move.step);
    EXPECT_EQ(selected(), move.expected) << move.step;
    // The shell hands the selection back to the list.
    screen.setSelectedChatId(selected());
  }
  OpenChat::clearDesktopSelection();
  screen.setSelectedChatId("");
  screen.openAdjacentChat(-1);
  EXPECT_EQ(selected(), "g2");
}
