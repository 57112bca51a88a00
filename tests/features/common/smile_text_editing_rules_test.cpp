// The deletion and caret rules of the composer's token-aware text.
#include "features/common/widgets/smile_text_editing_rules.h"

#include <gtest/gtest.h>

using namespace lumex;

namespace {

const QString kiss = QStringLiteral(":smile_mini_kiss_mini:");  // 22 units, in the catalogue
const QString ghost = QStringLiteral(":smile_nope_x:");         // token-shaped, not in the catalogue

TextEditingValue sel(const QString& text, int base, int extent) { return {text, base, extent}; }
TextEditingValue caret(const QString& text, int offset) { return TextEditingValue::caretAt(text, offset); }

}  // namespace

TEST(SmileTextEditingRules, DeletionsThatTouchATokenRemoveItWhole) {
  const QString text = "ab" + kiss + "cd";                   // token at [2, 24)
  const QString twoTokens = "a" + kiss + "b" + ghost + "c";  // [1, 23) and [24, 38)
  struct Case {
    const char* name;
    TextEditingValue current;
    TextEditingValue proposed;
    TextEditingValue expected;
  };
  const QList<Case> cases{
      {"backspace right after a token", caret(text, 24), caret("ab" + kiss.left(21) + "cd", 23),
       caret("abcd", 2)},
      {"backspace one character after a token", caret(text, 25), caret("ab" + kiss + "d", 24),
       caret("ab" + kiss + "d", 24)},
      {"forward delete right before a token", caret(text, 2), caret("ab" + kiss.mid(1) + "cd", 2),
       caret("abcd", 2)},
      {"backspace after a token the catalogue lacks", caret("x" + ghost, 15), caret("x" + ghost.left(13), 14),
       caret("x", 1)},
      {"a selection from before a token into it", sel(text, 1, 10), caret("a" + kiss.mid(8) + "cd", 1),
       caret("acd", 1)},
      {"a selection covering parts of two tokens", sel(twoTokens, 5, 30),
       caret(twoTokens.left(5) + twoTokens.mid(30), 5), caret("ac", 1)},
      {"typing one character over a range that cuts into a token", sel(text, 0, 5),
       caret("z" + kiss.mid(3) + "cd", 1), caret("cd", 0)},
      {"a deletion that touches no token", sel(text, 24, 26), caret("ab" + kiss, 24), caret("ab" + kiss, 24)},
      // The range already holds the token whole: what was typed over it stays.
      {"typing over a range that holds a whole token", sel(text, 1, 24), caret("azcd", 2), caret("azcd", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SmileTextEditingRules::expandDeleteToWholeToken(c.current, c.proposed), c.expected);
  }
}

TEST(SmileTextEditingRules, ReplacingWithTextAsLongOrLongerAppliesNoRule) {
  const QString text = "ab" + kiss;
  // Three units of the token replaced by three others: the token is simply gone.
  const TextEditingValue same = caret("ab" + QStringLiteral("xyz") + kiss.mid(3), 5);
  EXPECT_EQ(SmileTextEditingRules::expandDeleteToWholeToken(sel(text, 2, 5), same), same);
  const TextEditingValue longer = caret("abwxyz" + kiss.mid(3), 6);
  EXPECT_EQ(SmileTextEditingRules::expandDeleteToWholeToken(sel(text, 2, 5), longer), longer);
}

TEST(SmileTextEditingRules, CaretSnapsToTheSideItCameFrom) {
  const QString text = "ab" + ghost + "cd";  // token at [2, 16)
  SmileTextEditingRules rules;
  // From the token's end one step left lands at its start...
  EXPECT_EQ(rules.apply(caret(text, 0), caret(text, 16)), caret(text, 16));
  EXPECT_EQ(rules.apply(caret(text, 16), caret(text, 15)), caret(text, 2));
  // ...and one step right from there lands at its end.
  EXPECT_EQ(rules.apply(caret(text, 2), caret(text, 3)), caret(text, 16));
  // A click inside: at or after the previous caret goes to the end, before it to the start.
  EXPECT_EQ(rules.apply(caret(text, 16), caret(text, 9)), caret(text, 2));
  EXPECT_EQ(rules.apply(caret(text, 2), caret(text, 2)), caret(text, 2));
  EXPECT_EQ(rules.apply(caret(text, 2), caret(text, 9)), caret(text, 16));
  EXPECT_EQ(rules.lastCaretOffset(), 16);
}

TEST(SmileTextEditingRules, SelectionsAreNeverSnappedButRememberTheirBase) {
  const QString text = "ab" + kiss;
  SmileTextEditingRules rules;
  const TextEditingValue into = sel(text, 1, 7);
  EXPECT_EQ(rules.apply(caret(text, 1), into), into);
  EXPECT_EQ(rules.lastCaretOffset(), 1);
  // No selection at all leaves the remembered caret alone.
  const TextEditingValue none = sel(text, -1, -1);
  EXPECT_EQ(rules.apply(into, none), none);
  EXPECT_EQ(rules.lastCaretOffset(), 1);
}

TEST(SmileTextEditingRules, TokensAreFoundByThePatternAlone) {
  const QString text = "a" + kiss + kiss + ":Smile_mini_kiss_mini:" + ":smile_mini kiss:" + ghost;
  const QList<SmileTokenRange> tokens = SmileTextEditingRules::tokensIn(text);
  ASSERT_EQ(tokens.size(), 3);
  EXPECT_EQ(tokens[0].start, 1);
  EXPECT_EQ(tokens[1].start, 23);
  EXPECT_EQ(tokens[2].end, text.size());
}
