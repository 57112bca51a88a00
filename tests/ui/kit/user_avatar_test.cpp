/*
 * Checks the rules that turn a user's name, photo text and id into an avatar: initials,
 * placeholder colour, kind, and which picture to load from where. The functions are static and get
 * all they need as arguments, including the file check, so the tests need neither network nor
 * disk. Most are tables of inputs and expected results, and the rows for blank, absent and emoji
 * input mark the edges of each rule.
 */
#include "ui/kit/user_avatar.h"

#include <gtest/gtest.h>

using namespace lumex;

namespace {

// Has no trailing slash, while `choose` is given one, so the expected addresses also show that the
// slash is not doubled.
const QString kBase = QStringLiteral("https://api.lumex.chat");

// Replaces the disk check in `choose`: exactly one path exists.
bool exists(const QString& path) { return path == "/tmp/there.png"; }

}  // namespace

TEST(UserAvatar, Initials) {
  struct Case {
    std::optional<QString> name;
    QString photo;
    QString initials;
  } cases[] = {
      {QStringLiteral("Анна Петрова"), "", "АП"},
      {QStringLiteral("анна"), "", "А"},
      {QStringLiteral("  анна   мария  петрова "), "", "АМ"},
      {QStringLiteral("😀 🎉"), "", ""},
      {QStringLiteral("😀 Борис"), "", "Б"},
      {std::nullopt, QStringLiteral("Ко"), "КО"},
      {std::nullopt, QStringLiteral("👥"), ""},
      {std::nullopt, QStringLiteral("https://x/a.png"), ""},
      {std::nullopt, QStringLiteral("fileId:abc"), ""},
      {QStringLiteral(""), QStringLiteral("ok"), "OK"},
      {QStringLiteral("e\u0301lan vital"), "", "E\u0301V"},  // a letter with a combining accent stays whole
      {QStringLiteral("7 days"), "", "7D"},
  };
  // A name gives the first character of its first two words that start with a letter or digit:
  // three words give "АМ", and the emoji before "Борис" is skipped. With an absent or empty name,
  // short photo text is used in capitals, so "ok" becomes "OK", but addresses and file references
  // give nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(UserAvatar::initials(c.name, c.photo), c.initials) << c.name.value_or("<none>").toStdString();
  }
  EXPECT_EQ(UserAvatar::graphemeCount("АП"), 2);
  // Two code units but one visible character, which is what is counted.
  EXPECT_EQ(UserAvatar::graphemeCount("E\u0301"), 1);
}

TEST(UserAvatar, PlaceholderColours) {
  // Exact values pin the hash, so any change to its arithmetic fails here.
  EXPECT_EQ(UserAvatar::colorHash("user"), 451281292u);
  EXPECT_EQ(UserAvatar::colorHash("abc"), 102006619u);
  struct Case {
    QString seed;
    quint32 color;
  } cases[] = {
      {"user", 0xFF6D28D9},
      {"abc", 0xFF047857},
      {"", 0xFF6D28D9},
      {"   ", 0xFF6D28D9},
  };
  // An empty or blank seed gets the same colour as "user".
  for (const Case& c : cases)
    EXPECT_EQ(UserAvatar::placeholderColor(c.seed), c.color) << c.seed.toStdString();
  // An empty user id is a given seed: the colour of "user", not of the name.
  EXPECT_EQ(UserAvatar::colorSeed(QString(), QStringLiteral("abc"), ""), "");
  // Only an absent value passes the choice on: first the id, then the name, then the last
  // argument.
  EXPECT_EQ(UserAvatar::colorSeed(std::nullopt, QStringLiteral("abc"), "x"), "abc");
  EXPECT_EQ(UserAvatar::colorSeed(std::nullopt, std::nullopt, "x"), "x");
}

TEST(UserAvatar, DecorativeAndPhotoForms) {
  for (const char* text : {"🙂", "👤", "?", "🎉🎉", "--", "👥"})
    EXPECT_TRUE(UserAvatar::isDecorative(QString::fromUtf8(text)));
  // A single letter or digit is enough to make text count as real, as in "👍a".
  for (const char* text : {"Ко", "a", "7", "👍a"})
    EXPECT_FALSE(UserAvatar::isDecorative(QString::fromUtf8(text)));
  for (const char* text : {"img:/p.png", " http://a", "https://a", "/v1/x", "fileId:1"})
    EXPECT_TRUE(UserAvatar::hasPhoto(QString::fromUtf8(text)));
  for (const char* text : {"", "Ко", "👥", "ftp://a"})
    EXPECT_FALSE(UserAvatar::hasPhoto(QString::fromUtf8(text)));
  // The emoji, trimmed of spaces, changes the kind only for a person; a channel stays a channel
  // even with the group emoji.
  EXPECT_EQ(UserAvatar::resolvedKind(AvatarKind::person, " 📢 "), AvatarKind::channel);
  EXPECT_EQ(UserAvatar::resolvedKind(AvatarKind::person, "👥"), AvatarKind::group);
  EXPECT_EQ(UserAvatar::resolvedKind(AvatarKind::channel, "👥"), AvatarKind::channel);
  EXPECT_EQ(UserAvatar::resolvedKind(AvatarKind::person, "x"), AvatarKind::person);
}

TEST(UserAvatar, WhatIsShown) {
  using Mode = AvatarChoice::Mode;
  // `auth` is true only for addresses under the base: the same avatar path on another host gets
  // false. An empty user id counts as none, so the file reference stays unresolved, while "u 1" is
  // escaped to "u%201" in the path.
  struct Case {
    QString photo;
    std::optional<QString> userId;
    Mode mode;
    QString source;
    bool auth;
  } cases[] = {
      {"", std::nullopt, Mode::placeholder, "", false},
      {"👥", std::nullopt, Mode::placeholder, "", false},
      {"img:/tmp/there.png", std::nullopt, Mode::localImage, "/tmp/there.png", false},
      {"img:/tmp/missing.png", std::nullopt, Mode::placeholder, "", false},
      {"fileId:f1", QStringLiteral("u 1"), Mode::network, kBase + "/v1/auth/users/u%201/avatar", true},
      {"fileId:f1", std::nullopt, Mode::reference, "fileId:f1", false},
      {"fileId:f1", QString(), Mode::reference, "fileId:f1", false},
      {"https://cdn.example.org/a.png", std::nullopt, Mode::network, "https://cdn.example.org/a.png", false},
      {"https://cdn.example.org/v1/auth/users/u/avatar", QStringLiteral("u"), Mode::network,
       "https://cdn.example.org/v1/auth/users/u/avatar", false},
      {"/v1/files/a", std::nullopt, Mode::network, kBase + "/v1/files/a", true},
      {"Ко", std::nullopt, Mode::placeholder, "", false},
      // Same prefix, other host: no token.
      {"https://api.lumex.chat.evil.org/a", std::nullopt, Mode::network, "https://api.lumex.chat.evil.org/a",
       false},
  };
  for (const Case& c : cases) {
    const AvatarChoice choice = UserAvatar::choose(c.photo, c.userId, kBase + "/", &exists);
    EXPECT_EQ(choice.mode, c.mode) << c.photo.toStdString();
    EXPECT_EQ(choice.source, c.source) << c.photo.toStdString();
    EXPECT_EQ(choice.needsAuth, c.auth) << c.photo.toStdString();
  }
  // A reference resolves once the active user is known.
  EXPECT_EQ(UserAvatar::referenceUrl("fileId:f1", QStringLiteral("me"), kBase),
            kBase + "/v1/auth/users/me/avatar");
  // Without an active user there is no address to build, so the result is empty.
  EXPECT_EQ(UserAvatar::referenceUrl("fileId:f1", std::nullopt, kBase), std::nullopt);
}

TEST(UserAvatar, Preview) {
  // Blank text counts as nothing, so a preview needs a photo text or a name with something besides
  // spaces.
  EXPECT_FALSE(UserAvatar::canPreview("  ", std::nullopt));
  EXPECT_FALSE(UserAvatar::canPreview("", QStringLiteral("  ")));
  EXPECT_TRUE(UserAvatar::canPreview("", QStringLiteral("Анна")));
  EXPECT_TRUE(UserAvatar::canPreview("👥", std::nullopt));
  EXPECT_TRUE(UserAvatar::canPreview("fileId:x", std::nullopt));
}
