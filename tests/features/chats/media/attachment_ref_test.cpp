/*
 * Pins the text form of an attachment reference, along with two mappings used for media: a file's
 * upload MIME type and an avatar's display URL. Encoding and parsing are each checked against
 * literal text, then against each other, so a change to one side that the other does not follow
 * breaks the round trip. The cases are tables of plain values and the tests share no state, so
 * they can run in any order.
 */
#include "features/chats/media/attachment_ref.h"

#include <gtest/gtest.h>

#include "core/config/app_config.h"
#include "features/chats/media/avatar_display_url.h"
#include "features/chats/media/upload_mime.h"

using namespace lumex;

TEST(AttachmentRef, EncodesPiecesInOrder) {
  AttachmentRef ref{"f1", QString("S2V5PQ=="), std::nullopt, QString("отчёт.pdf")};
  EXPECT_EQ(ref.encode(), "fileId:f1|e1|k:S2V5PQ==|f:отчёт.pdf");
  ref.mimeType = "application/pdf";
  EXPECT_EQ(ref.encode(), "fileId:f1|e1|k:S2V5PQ==|m:application/pdf|f:отчёт.pdf");
  ref.key.reset();  // unencrypted: the MIME type is not written
  EXPECT_EQ(ref.encode(), "fileId:f1|f:отчёт.pdf");
  // An empty key counts as no key, so neither e1, k: nor the type x/y is written, and an empty
  // name drops the f: piece. Only the id is left.
  EXPECT_EQ((AttachmentRef{"f1", QString(""), QString("x/y"), QString("")}).encode(), "fileId:f1");
}

TEST(AttachmentRef, RoundTrips) {
  // No case has a MIME type without a key: encode() drops the type then, and the parsed value
  // could not equal the original. The last name holds a colon, so a piece may be cut only at its
  // first one.
  const AttachmentRef refs[] = {
      {"f1", std::nullopt, std::nullopt, std::nullopt},
      {"f1", QString("a2V5"), std::nullopt, std::nullopt},
      {"f1", QString("a2V5"), QString("image/jpeg"), QString("фото 1.jpg")},
      {"f1", std::nullopt, std::nullopt, QString("name: with colon")},
  };
  for (const auto& ref : refs) {
    SCOPED_TRACE(ref.encode().toStdString());
    EXPECT_EQ(AttachmentRef::parse(ref.encode()), ref);
  }
}

TEST(AttachmentRef, ParsesTolerantly) {
  struct Case {
    const char* text;
    std::optional<AttachmentRef> expected;
  };
  // Pieces are trimmed and empty or unknown ones skipped, but a blank id fails the whole text.
  // Among f: pieces the last wins. A bare piece is only a fallback name: the first one counts, and
  // an f: piece beats it on either side.
  const Case cases[] = {
      {"  fileId: f1 |  | e1| k: a2V5 |m:image/png",
       AttachmentRef{"f1", QString("a2V5"), QString("image/png"), {}}},
      {"fileId:", std::nullopt},
      {"fileId:   |f:x", std::nullopt},
      {"id:f1", std::nullopt},
      {" x fileId:f1", std::nullopt},
      {"fileId:f1|k:", AttachmentRef{"f1", QString(""), {}, {}}},
      {"fileId:f1|f:a|f:b", AttachmentRef{"f1", {}, {}, QString("b")}},
      {"fileId:f1|bare|f:named", AttachmentRef{"f1", {}, {}, QString("named")}},
      {"fileId:f1|f:named|bare", AttachmentRef{"f1", {}, {}, QString("named")}},
      {"fileId:f1|first|second", AttachmentRef{"f1", {}, {}, QString("first")}},
      {"fileId:f1|x:unknown|e1", AttachmentRef{"f1", {}, {}, {}}},
      {"fileId:f1|f:a|b.txt", AttachmentRef{"f1", {}, {}, QString("a")}},
  };
  for (const auto& c : cases) EXPECT_EQ(AttachmentRef::parse(c.text), c.expected) << c.text;
  // parse() keeps the empty key as a present value, so a key that has a value does not by itself
  // mean the file is encrypted.
  EXPECT_FALSE(AttachmentRef::parse("fileId:f1|k:").value().isEncrypted());
  // A name holding "|" reads back cut at it.
  const AttachmentRef piped{"f1", {}, {}, QString("a|b")};
  EXPECT_EQ(AttachmentRef::parse(piped.encode())->fileName, QString("a"));
}

TEST(AttachmentRef, Helpers) {
  EXPECT_TRUE(AttachmentRef::looksLikeFileRef("  fileId:x"));
  EXPECT_FALSE(AttachmentRef::looksLikeFileRef("img:/p"));
  EXPECT_EQ(AttachmentRef::fileIdOnly("fileId:f9|f:n"), "f9");
  // Text that gives no id comes back unchanged instead of empty.
  EXPECT_EQ(AttachmentRef::fileIdOnly("fileId:"), "fileId:");
  EXPECT_EQ(AttachmentRef::fileIdOnly("🙂"), "🙂");
  const AttachmentRef ref{"f1", QString("k"), QString("m"), QString("n")};
  EXPECT_EQ(copyWithFileId(ref, "f2"), (AttachmentRef{"f2", QString("k"), QString("m"), QString("n")}));
}

TEST(UploadMime, ByExtensionThenFileType) {
  struct Case {
    const char* path;
    const char* fileType;
    const char* mime;
  };
  // A listed extension wins over the file type, so a.jpeg sent as "video" stays image/jpeg.
  // Otherwise the type decides: clip.mov is video/mp4 as a video and application/octet-stream as a
  // document. The dot in /dir.jpg/file belongs to the folder and must not count.
  const Case cases[] = {
      {"/p/PHOTO.JPG", "document", "image/jpeg"},
      {"/p/a.jpeg", "video", "image/jpeg"},
      {"/p/a.png", "document", "image/png"},
      {"/p/a.webp", "image", "image/webp"},
      {"/p/a.mp4", "document", "video/mp4"},
      {"/p/a.M4A", "voice", "audio/mp4"},
      {"/p/a.pdf", "image", "application/pdf"},
      {"/p/clip.mov", "video", "video/mp4"},
      {"/p/clip.mov", "document", "application/octet-stream"},
      {"/p/noext", "image", "image/jpeg"},
      {"/p/a.ogg", "voice", "audio/mp4"},
      {"/p/a.ogg", "audio", "audio/mp4"},
      {"/dir.jpg/file", "other", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guessUploadMime(c.path, c.fileType), c.mime) << c.path << " " << c.fileType;
}

TEST(AvatarDisplayUrl, Forms) {
  // The two trailing slashes must not reach the results, which join base and path with a single
  // one.
  const QString base = "https://api.example.test//";
  struct Case {
    std::optional<QString> avatar;
    std::optional<QString> userId;
    std::optional<QString> expected;
  };
  // A fileId reference becomes the user's avatar address, so it needs a user id; with an empty one
  // it is returned as it is. The id is percent-encoded, a/b?c giving a%2Fb%3Fc, so that its slash
  // and question mark cannot change the path.
  const Case cases[] = {
      {std::nullopt, QString("u1"), std::nullopt},
      {QString("   "), QString("u1"), std::nullopt},
      {QString(" img:/home/a.jpg "), {}, QString("img:/home/a.jpg")},
      {QString("http://cdn/a.png"), {}, QString("http://cdn/a.png")},
      {QString("  /v1/files/a  "), {}, QString("https://api.example.test/v1/files/a")},
      {QString("fileId:f1|e1|k:x"), QString("u1"),
       QString("https://api.example.test/v1/auth/users/u1/avatar")},
      {QString("fileId:f1"), QString("a/b?c"),
       QString("https://api.example.test/v1/auth/users/a%2Fb%3Fc/avatar")},
      {QString("fileId:f1"), QString(""), QString("fileId:f1")},
      {QString(" 🙂 "), QString("u1"), QString("🙂")},
  };
  EXPECT_EQ(resolveAvatarDisplayUrl(QString("/a"), std::nullopt), AppConfig::apiBaseUrl() + "/a");
  for (const auto& c : cases)
    EXPECT_EQ(resolveAvatarDisplayUrl(c.avatar, c.userId, base), c.expected)
        << c.avatar.value_or("(none)").toStdString();
}
