// Other people's text inside the app's own: bidi controls dropped, names
// isolated inside sentences, notification texts without control characters,
// file names safe to save under.
#include "base/text/foreign_text.h"

#include <gtest/gtest.h>

namespace lumex::test {
namespace {

TEST(ForeignText, BidiControlsAreDroppedAndNamesIsolated) {
  const struct {
    const char16_t* text;
    const char16_t* bare;
  } cases[] = {
      {u"отчёт\u202Egpj.exe", u"отчётgpj.exe"},
      {u"\u202AА\u202BБ\u202CВ\u202DГ\u2066Д\u2067Е\u2068Ж\u2069З\u200E\u200F\u061C", u"АБВГДЕЖЗ"},
      {u"שלום Анна", u"שלום Анна"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(ForeignText::withoutBidiControls(text), QString::fromUtf16(c.bare));
    const QString isolated = ForeignText::isolated(text);
    // A text with nothing left after the controls are dropped comes back empty, not as a bare pair
    // of isolate marks.
    if (QString::fromUtf16(c.bare).isEmpty()) {
      EXPECT_TRUE(isolated.isEmpty());
    } else {
      EXPECT_EQ(isolated, QChar(0x2068) + QString::fromUtf16(c.bare) + QChar(0x2069));
    }
  }
}

// FSI and PDI around what the screen is given; PDF closes an embedding.
TEST(ForeignText, ContainedTextsLoseOverridesAndLeaveNothingOpen) {
  // Unlike isolated(), contained() keeps embeddings, isolates and marks, and wraps a text only if
  // it holds some bidi control. Closers are added in reverse order of opening: for an embedding
  // with an isolate left open inside it, the isolate's U+2069 comes first, then the embedding's
  // U+202C, then the wrapper's U+2069.
  const struct {
    const char* name;
    const char16_t* text;
    const char16_t* shown;
  } cases[] = {
      {"plain text stays as it is", u"Отчёт.pdf", u"Отчёт.pdf"},
      {"right-to-left letters alone stay as they are", u"שלום Анна", u"שלום Анна"},
      {"an empty text stays empty", u"", u""},
      {"an override is dropped", u"Отчёт_\u202Efdp.exe", u"\u2068Отчёт_fdp.exe\u2069"},
      {"an override's own closer goes with it", u"а\u202Dб\u202Cв", u"\u2068абв\u2069"},
      {"an embedding left open is closed", u"а\u202Bб", u"\u2068а\u202Bб\u202C\u2069"},
      {"an isolate left open is closed", u"а\u2067б", u"\u2068а\u2067б\u2069\u2069"},
      {"closed embeddings and isolates stay", u"\u202Bа\u202C\u2066б\u2069",
       u"\u2068\u202Bа\u202C\u2066б\u2069\u2069"},
      {"a closer of nothing is dropped", u"а\u2069\u202Cб", u"\u2068аб\u2069"},
      {"an isolate's closer ends what was opened inside it", u"\u2067а\u202Bб\u2069в",
       u"\u2068\u2067а\u202Bб\u2069в\u2069"},
      {"an embedding's closer does not reach out of an isolate", u"\u202Bа\u2068б\u202Cв",
       u"\u2068\u202Bа\u2068бв\u2069\u202C\u2069"},
      {"marks stay", u"\u200Fа\u200E", u"\u2068\u200Fа\u200E\u2069"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForeignText::contained(QString::fromUtf16(c.text)), QString::fromUtf16(c.shown)) << c.name;
  }
  // However deep a text nests, all of it is closed.
  const QString deep = QString(5000, QChar(0x2067)) + QStringLiteral("а");
  const QString shown = ForeignText::contained(deep);
  EXPECT_TRUE(shown.endsWith(QString(5001, QChar(0x2069))));
  // One opening wrapper, 5000 isolates, one letter, then 5000 closers and the wrapper's own: 10003
  // units.
  EXPECT_EQ(shown.size(), 1 + 5000 + 1 + 5001);
}

TEST(ForeignText, NotificationTextsKeepLinesButNoControlCharacters) {
  // CR LF becomes one line feed and so does a lone CR, while the tab stays. Of the escape sequence
  // just the ESC unit goes, so its printable rest "[0m" remains.
  const QString text =
      QStringLiteral("а") + QChar(0) + QStringLiteral("б\a\x1b[0m\r\nв\rг\tд\x7f\u0085\u202Eе");
  EXPECT_EQ(ForeignText::forNotification(text), QStringLiteral("аб[0m\nв\nг\tде"));
}

TEST(ForeignText, SafeFileNamesAreOneSegmentWithoutControls) {
  // Both slash kinds separate segments and the last segment is kept. A name of dots or blanks
  // alone falls back to "Файл", so the result is not empty.
  const struct {
    const char16_t* name;
    const char16_t* safe;
  } cases[] = {{u"../../etc/passwd", u"passwd"},
               {u"C:\\Users\\a\\план.pdf", u"план.pdf"},
               {u"ф\u202Egpj.exe", u"фgpj.exe"},
               {u"..", u"Файл"},
               {u"  ", u"Файл"},
               {u"a\u0007b", u"ab"}};
  for (const auto& c : cases)
    EXPECT_EQ(ForeignText::safeFileName(QString::fromUtf16(c.name)), QString::fromUtf16(c.safe));
  // Names are cut to 200 units.
  EXPECT_EQ(ForeignText::safeFileName(QString(300, 'x')).size(), 200);
}

}  // namespace
}  // namespace lumex::test
