// The case-folded matcher answers as QStringMatcher under
// Qt::CaseInsensitive: for letters that fold alike across scripts, at every
// place around its blocks of eight units, for surrogates (which it leaves to
// Qt), for every unit of the plane, and for many random texts and needles.
#include "base/text/case_folded_matcher.h"

#include <gtest/gtest.h>

#include <QStringMatcher>
#include <random>

namespace lumex::test {
namespace {

qsizetype byQt(const QString& needle, QStringView text, qsizetype from) {
  return QStringMatcher(needle, Qt::CaseInsensitive).indexIn(text, from);
}

TEST(CaseFoldedMatcher, AnswersAsQtsMatcher) {
  const struct {
    const char16_t* needle;
    const char16_t* text;
    qsizetype from;
    qsizetype at;
  } cases[] = {
      {u"фонтан", u"встречаемся у ФОНТАНА в 12", 0, 14},
      {u"фонтан", u"встречаемся у ФОНТАНА в 12", 15, -1},
      {u"фонтан", u"фонтан", 0, 0},
      {u"фонтан", u"фонта", 0, -1},
      {u"фонтан", u"", 0, -1},
      {u"фонтан", u"xфонтан", -5, 1},
      {u"фонтан", u"фонтан", 1, -1},
      {u"фонтан", u"фонтан", 100, -1},
      // Folds from other blocks: the Kelvin sign, the long s, the old
      // Cyrillic forms, the final sigma, the capital sharp s.
      {u"kiss", u"\u212Ai\u017Fs", 0, 0},
      {u"твоё", u"\u1C84\u1C80\u1C82Ё", 0, 0},
      {u"σοφός", u"ΣΟΦΌΣ", 0, 0},
      {u"σοφός", u"σοφός", 0, 0},
      {u"ß", u"STRA\u1E9EE", 0, 4},
      // One unit folds to one: no "ss" for "ß", no "i" for the dotted capital.
      {u"ß", u"STRASSE", 0, -1},
      {u"i", u"\u0130", 0, -1},
      {u"ı", u"I", 0, -1},
      {u"straße", u"Die STRASSE", 0, -1},
      {u"ǆ", u"ǅ ǄA", 0, 0},
      // Texts across blocks of eight.
      {u"abc", u"xxxxxxxxxxxxxxxABC", 0, 15},
      {u"abc", u"xxxxxxxxxxxxxxABCx", 0, 14},
      {u"a", u"bbbbbbbbbbbbbbbbbA", 3, 17},
      // Needles with surrogates: Qt's own path.
      {u"\U00010428", u"x\U00010400", 0, 1},
      {u"\U00010400b", u"x\U00010428B", 0, 1},
      {u"\xDC28", u"\U00010400", 0, -1},
      {u"\xDC28", u"x\xDC28", 0, 1},
      // A text's surrogates never match a needle without them.
      {u"a", u"\U00010400\U00010428a", 0, 4},
  };
  for (const auto& c : cases) {
    const QString needle = QString::fromUtf16(c.needle);
    const QString text = QString::fromUtf16(c.text);
    SCOPED_TRACE(needle.toStdString() + " in " + text.toStdString());
    EXPECT_EQ(byQt(needle, text, c.from), c.at);
    EXPECT_EQ(CaseFoldedMatcher(needle).indexIn(text, c.from), c.at);
  }
  // The separator that ends each entry's text in the search's blocks.
  const QString separated = QStringLiteral("0123456A") + QChar(u'\0') + QStringLiteral("aB");
  EXPECT_EQ(byQt(QStringLiteral("ab"), separated, 0), 9);
  EXPECT_EQ(CaseFoldedMatcher(QStringLiteral("ab")).indexIn(separated), 9);
}

TEST(CaseFoldedMatcher, EveryUnitOfThePlaneFoldsAsInQt) {
  // Each unit matches its fold and the fold matches it, wherever Qt says so;
  // and a letter of another unit right before does not move the answer.
  for (char32_t unit = 0; unit < 0x10000; ++unit) {
    if (QChar::isSurrogate(unit)) continue;
    const QChar own(static_cast<char16_t>(unit));
    const char32_t fold = QChar::toCaseFolded(unit);
    const QString folded = QString::fromUcs4(&fold, 1);
    const QString text = QStringLiteral("q") + own + folded + QStringLiteral("Q");
    for (const QString& needle : {QString(own), folded, QString(own) + folded}) {
      const qsizetype expected = byQt(needle, text, 0);
      ASSERT_EQ(CaseFoldedMatcher(needle).indexIn(text), expected)
          << "U+" << std::hex << static_cast<unsigned>(unit);
    }
  }
}

TEST(CaseFoldedMatcher, NoCharacterBeyondThePlaneFoldsIntoIt) {
  // What the table path rests on: a text's surrogate pair never folds to a
  // unit of a needle without surrogates.
  for (char32_t character = 0x10000; character <= 0x10FFFF; ++character)
    ASSERT_GE(QChar::toCaseFolded(character), char32_t(0x10000))
        << std::hex << static_cast<unsigned>(character);
}

TEST(CaseFoldedMatcher, RandomTextsAnswerAsQtsMatcher) {
  // Letters that fold alike in many ways, surrogates paired and alone, the
  // entries' separator.
  const QString alphabet = QString::fromUtf16(
      u"aAbBkK\u212AsS\u017Fß\u1E9EiI\u0130\u0131σΣςβΒϐθΘϑϴιΙ\u0345\u1FBEвВ\u1C80тТ\u1C84\u1C85оО\u1C82ёЁ"
      u"ǄǅǆΩω\u2126\u00B5μΜ\U00010400\U00010428\xD801\xDC00 .0");
  std::mt19937 random(57);
  auto pick = [&](qsizetype length) {
    QString text;
    for (qsizetype i = 0; i < length; ++i) {
      if (random() % 29 == 0) {
        text.append(QChar(u'\0'));
        continue;
      }
      text.append(alphabet.at(static_cast<qsizetype>(random() % static_cast<unsigned>(alphabet.size()))));
    }
    return text;
  };
  for (int round = 0; round < 20000; ++round) {
    const QString needle = pick(1 + static_cast<qsizetype>(random() % 4));
    const QString text = pick(static_cast<qsizetype>(random() % 70));
    const CaseFoldedMatcher matcher(needle);
    // Every match in turn, as a scan goes on after each.
    for (qsizetype from = static_cast<qsizetype>(random() % 3);;) {
      const qsizetype at = matcher.indexIn(text, from);
      ASSERT_EQ(at, byQt(needle, text, from)) << round;
      if (at < 0) break;
      from = at + 1;
    }
  }
}

}  // namespace
}  // namespace lumex::test
