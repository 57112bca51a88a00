// Which polls may be sent and what of them is sent.
#include "features/chats/domain/poll_draft.h"

#include <gtest/gtest.h>

using namespace lumex;

// A draft exists only with a question that is not blank and at least two options that are not
// blank; otherwise the result is nullopt. Repeated options are kept as they are.
TEST(PollDraft, TrimsDropsBlankOptionsKeepsEightAndRefusesTooLittle) {
  const QStringList nine{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  struct Case {
    const char* name;
    QString question;
    QStringList options;
    std::optional<PollDraft> expected;
  };
  // Blank options are dropped before the limit of eight is applied. With an empty option in front
  // of nine filled ones, the first eight filled ones remain; cutting first would leave only seven.
  // Position does not matter either: a blank first option is fine when two filled ones follow.
  const Case cases[] = {
      {"question and two options",
       "Куда идём?",
       {"Кино", "Театр", ""},
       PollDraft{"Куда идём?", {"Кино", "Театр"}}},
      {"blanks around are trimmed", "  Куда? \n", {"  a ", "", "b"}, PollDraft{"Куда?", {"a", "b"}}},
      {"only the first option filled", "Куда?", {"Кино", "", ""}, std::nullopt},
      {"a blank second option", "Куда?", {"a", "   ", ""}, std::nullopt},
      {"blank question", "   ", {"a", "b", "c"}, std::nullopt},
      {"empty question", "", {"a", "b"}, std::nullopt},
      {"no options", "Куда?", {}, std::nullopt},
      {"a blank first option, two after it", "Куда?", {" ", "a", "b"}, PollDraft{"Куда?", {"a", "b"}}},
      {"nine options keep the first eight", "Число?", nine, PollDraft{"Число?", nine.mid(0, 8)}},
      {"blanks do not count toward eight", "Число?", QStringList{""} + nine,
       PollDraft{"Число?", nine.mid(0, 8)}},
      {"the same text twice stays twice", "Да?", {"да", "да"}, PollDraft{"Да?", {"да", "да"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PollDraft::from(c.question, c.options), c.expected) << c.name;
  }
}
