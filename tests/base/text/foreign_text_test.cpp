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
    if (QString::fromUtf16(c.bare).isEmpty()) {
      EXPECT_TRUE(isolated.isEmpty());
    } else {
      EXPECT_EQ(isolated, QChar(0x2068) + QString::fromUtf16(c.bare) + QChar(0x2069));
    }
  }
}

TEST(ForeignText, NotificationTextsKeepLinesButNoControlCharacters) {
  const QString text =
      QStringLiteral("а") + QChar(0) + QStringLiteral("б\a\x1b[0m\r\nв\rг\tд\x7f\u0085\u202Eе");
  EXPECT_EQ(ForeignText::forNotification(text), QStringLiteral("аб[0m\nв\nг\tде"));
}

TEST(ForeignText, SafeFileNamesAreOneSegmentWithoutControls) {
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
  EXPECT_EQ(ForeignText::safeFileName(QString(300, 'x')).size(), 200);
}

}  // namespace
}  // namespace lumex::test
