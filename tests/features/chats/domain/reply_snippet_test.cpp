// The quoting text of a message by its kind.
#include "features/chats/domain/reply_snippet.h"

#include <gtest/gtest.h>

using namespace lumex;

namespace {

// Fills only kind and text, so a poll or contact message made here has no poll or card attached
// and takes the fallback path.
ChatMessage messageOf(ChatMessageKind kind, const QString& text = QString()) {
  ChatMessage message;
  message.kind = kind;
  message.text = text;
  return message;
}

}  // namespace

// Text and call messages quote their own text, a poll its question and a contact its name; the
// other kinds give a fixed label. A contact without a card or with an empty name gives the general
// label.
TEST(ReplySnippet, QuotesEachKind) {
  ChatMessage poll = messageOf(ChatMessageKind::poll, "[poll]");
  poll.poll = ChatPoll{"Куда идём?", {"Туда", "Сюда"}, {}};
  ChatMessage named = messageOf(ChatMessageKind::contact);
  named.sharedContact = SharedContact{"+79001234567", "Анна", std::nullopt, std::nullopt};
  ChatMessage nameless = messageOf(ChatMessageKind::contact);
  nameless.sharedContact = SharedContact{"+79001234567", "", std::nullopt, std::nullopt};
  struct Case {
    const char* name;
    ChatMessage message;
    QString expected;
  };
  // The limit is 100 UTF-16 units, and the ellipsis is added only when something was cut. With 99
  // letters and two emoji, unit 100 is the first half of a surrogate pair, so the cut moves back
  // to 99. Call text is passed on untrimmed, unlike ordinary text.
  const QList<Case> cases{
      {"poll", poll, "Куда идём?"},
      {"poll without its poll", messageOf(ChatMessageKind::poll, "[poll]"), "[poll]"},
      {"text, trimmed", messageOf(ChatMessageKind::text, "  привет \n"), "привет"},
      {"text of exactly 100", messageOf(ChatMessageKind::text, QString(100, 'a')), QString(100, 'a')},
      {"text of 150", messageOf(ChatMessageKind::text, QString(150, 'b')), QString(100, 'b') + "…"},
      {"an emoji across the cut", messageOf(ChatMessageKind::text, QString(99, 'c') + "😀😀"),
       QString(99, 'c') + "…"},
      {"photos", messageOf(ChatMessageKind::photoAlbum), "Фото"},
      {"video", messageOf(ChatMessageKind::video), "Видео"},
      {"document", messageOf(ChatMessageKind::document), "Файл"},
      {"audio", messageOf(ChatMessageKind::audio), "Аудио"},
      {"voice", messageOf(ChatMessageKind::voice), "Голосовое"},
      {"video note", messageOf(ChatMessageKind::videoNote), "Видеосообщение"},
      {"contact", named, "Анна"},
      {"contact without a name", nameless, "Контакт"},
      {"contact without a card", messageOf(ChatMessageKind::contact), "Контакт"},
      {"call entry", messageOf(ChatMessageKind::call, " Исходящий звонок "), " Исходящий звонок "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replySnippetFor(c.message), c.expected);
  }
}
