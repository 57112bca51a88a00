/*
 * Prepares a running server, an account and the client objects before a test body starts, and
 * gives tests short ways to see what reached the server. SetUp puts the user, device and chat
 * straight into the server's store, then builds the API client, the endpoints and the upload
 * service, each on top of the one before. The helpers read the same store afterwards. GoogleTest
 * makes a new fixture object for each test, so files, records and the request log don't carry
 * over.
 */
#pragma once
// One signed-in user with a group chat "g1" on the in-process loopback
// server, with the endpoints and the upload service over it.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "features/chats/media/media_upload_service.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"

namespace lumex::test {

class MediaUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so the pointers below are not used
    // while still null.
    ASSERT_TRUE(_server.start());
    auto& store = _server.core().store;
    _userId = store.createUser(QStringLiteral("+79990000001"), QStringLiteral("Анна")).id;
    const QString token = store.createDevice(_userId, QStringLiteral("pc")).token;
    testserver::ChatRecord chat;
    chat.id = QStringLiteral("g1");
    chat.type = QStringLiteral("group");
    chat.memberUserIds = {_userId};
    store.chats.emplace(chat.id, chat);
    // The token is captured by value because the client asks for it during later requests, when
    // this local is gone.
    _api = std::make_unique<ApiClient>(_server.baseUrl().toString(),
                                       [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    _korvo = std::make_unique<KorvoApi>(*_api);
    _uploads = std::make_unique<MediaUploadService>(*_korvo, *_api);
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = _dir.filePath(name);
    QFile file(path);
    // EXPECT, not ASSERT: the latter returns without a value and won't compile in a method that
    // returns a string. The file is flushed and closed when it goes out of scope, before the
    // caller uses the path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  const testserver::FileRecord& stored(const QString& fileId) {
    return _server.core().store.files.at(fileId);
  }
  QByteArray storedBytes(const QString& fileId) {
    // A file with no stored bytes reads as empty, so compare with non-empty content to prove that
    // an upload arrived.
    return _server.storedFileBytes(fileId).value_or(QByteArray());
  }
  int requests(const QString& method) {
    int count = 0;
    for (const auto& entry : _server.core().store.requestLog) count += entry.method == method ? 1 : 0;
    return count;
  }

  QTemporaryDir _dir;
  testserver::TestServer _server;
  QString _userId;
  // Members are destroyed in reverse order: the service goes before the clients it was built on,
  // and those before the server.
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<KorvoApi> _korvo;
  std::unique_ptr<MediaUploadService> _uploads;
};

}  // namespace lumex::test
