/*
 * Runs uploads against the loopback server and compares what the caller gets back, a file id and a
 * reference string, with what the server recorded. The success tests write a temporary file, wait
 * for the upload through runTask, then read the stored record and bytes through the fixture. The
 * failure tests check the error that comes out and then the request log, which shows how far the
 * upload got before it stopped.
 */
#include "features/chats/media/media_upload_service.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/api/api_exception.h"
#include "core/errors/state_error.h"
#include "features/chats/media/attachment_ref.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"
#include "upload_fixture.h"

using namespace lumex;
using lumex::test::runTask;
using lumex::testserver::FaultRule;
using lumex::testserver::TestServer;

using MediaUploadTest = lumex::test::MediaUploadTest;

TEST_F(MediaUploadTest, EncryptedChatUploadSendsTheBlob) {
  // The length is given by hand: two marker bytes plus 18 characters of text make 20. Change it
  // along with the text.
  const QByteArray photo("\xff\xd8 not really a jpeg", 20);
  const QString path = writeFile("PHOTO.JPG", photo);
  const MediaUploadResult result =
      runTask(_uploads->uploadChatFile("g1", true, "image", path, QStringLiteral("Фото.jpg")));

  const auto ref = AttachmentRef::parse(result.ref);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->fileId, result.fileId);
  EXPECT_TRUE(ref->isEncrypted());
  EXPECT_EQ(ref->mimeType, QString("image/jpeg"));
  EXPECT_EQ(ref->fileName, QString("Фото.jpg"));

  const auto& file = stored(result.fileId);
  EXPECT_EQ(file.purpose, "chat");
  EXPECT_EQ(file.chatId, "g1");
  EXPECT_EQ(file.fileType, "image");
  // The server is told the attachment type, not image/jpeg; the real type and file name travel in
  // the reference checked above.
  EXPECT_EQ(file.mimeType, "application/x-tavrel-attachment-v1");
  EXPECT_EQ(file.storedContentType, "application/x-tavrel-attachment-v1");
  EXPECT_TRUE(file.uploaded);
  const QByteArray bytes = storedBytes(result.fileId);
  EXPECT_EQ(file.sizeBytes, bytes.size());  // the presign announced the blob's size
  EXPECT_FALSE(bytes.contains("not really"));
  // The key comes out of the reference string, so this round trip shows that the reference alone
  // is enough to open the stored blob.
  EXPECT_EQ(AttachmentCrypto::decryptNow(bytes, *ref->key), photo);
}

TEST_F(MediaUploadTest, PlainUploadsCarryNoKeyAndNoChat) {
  const QString clip = writeFile("clip.mp4", "video bytes");
  // Encryption is asked for and a chat is named, yet the "story" purpose overrides both: the bytes
  // are stored as they are and the reference holds no key.
  const MediaUploadResult story = runTask(
      _uploads->uploadChatFile("no-such-chat", true, "video", clip, std::nullopt, QStringLiteral("story")));
  EXPECT_EQ(story.ref, "fileId:" + story.fileId);
  const auto& storyFile = stored(story.fileId);
  EXPECT_EQ(storyFile.purpose, "story");
  EXPECT_EQ(storyFile.chatId, "");  // no chat reached the server
  EXPECT_EQ(storyFile.mimeType, "video/mp4");
  EXPECT_EQ(storedBytes(story.fileId), "video bytes");

  const QString avatar = writeFile("me.png", "png");
  const QString avatarId = runTask(_uploads->uploadProfileAvatar(avatar));
  EXPECT_EQ(stored(avatarId).purpose, "profile_avatar");
  EXPECT_EQ(stored(avatarId).mimeType, "image/png");

  const QString doc = writeFile("notes.bin", "doc");
  const MediaUploadResult plainChat =
      runTask(_uploads->uploadChatFile("g1", false, "document", doc, QStringLiteral("notes.bin")));
  // A given file name is appended as "|f:notes.bin"; the story above passed none, so its reference
  // ends after the id.
  EXPECT_EQ(plainChat.ref, "fileId:" + plainChat.fileId + "|f:notes.bin");
  EXPECT_EQ(stored(plainChat.fileId).mimeType, "application/octet-stream");
}

TEST_F(MediaUploadTest, UnusablePresignAnswerUploadsNothing) {
  const QString path = writeFile("a.pdf", "pdf");
  struct Case {
    const char* name;
    Json body;
  };
  // Blank strings count as missing. Each case spoils one field and leaves the other filled, so
  // both checks are exercised.
  const Case cases[] = {
      {"empty address", Json{{"fileId", "f_1"}, {"upload", Json{{"url", "  "}}}}},
      {"no file id", Json{{"fileId", " "}, {"upload", Json{{"url", "http://127.0.0.1:1/x"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultRule rule;
    rule.path = QStringLiteral("/v1/files/presign-upload");
    // A success status lets the answer through as a normal reply, so it is the check of the body
    // that has to refuse it. The 500 expected below is therefore set on the client side.
    rule.status = 200;
    rule.body = dumpJsonBytes(c.body);
    _server.core().faults.add(rule);
    try {
      runTask(_uploads->uploadChatFile("g1", true, "document", path));
      FAIL() << "expected invalid_presign_response";
    } catch (const ApiException& error) {
      EXPECT_EQ(error.statusCode(), 500);
      EXPECT_EQ(error.message(), QString("invalid_presign_response"));
      EXPECT_FALSE(error.details());
    }
  }
  // The log covers the whole test, so one count after the loop speaks for both cases.
  EXPECT_EQ(requests("PUT"), 0);
}

TEST_F(MediaUploadTest, MissingFileFailsBeforeAnyRequest) {
  try {
    runTask(_uploads->uploadChatFile("g1", true, "image", _dir.filePath("gone.jpg")));
    FAIL() << "expected file_not_found";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "file_not_found");
  }
  // Stricter than counting PUTs: even the presign request must not have gone out. This works
  // because SetUp fills the store directly and leaves the log empty.
  EXPECT_TRUE(_server.core().store.requestLog.empty());
}
