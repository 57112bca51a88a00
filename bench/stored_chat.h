#pragma once
// One direct chat of 10 000 stored local copies (a third of them own
// messages), a signed-in session and a known peer, shared by the benchmarks
// that read a long chat through the real repository. The API address is a
// closed port: posts fail at once and nothing waits on the network.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/device_identity_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/prekey_registration_service.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/settings/data/account_repository.h"
#include "platform/app_directories.h"
#include "platform/secure_storage.h"

namespace lumex::bench {

constexpr int kStoredRows = 10'000;
inline const QString kStoredChat = QStringLiteral("direct_bench");
constexpr qint64 kFirstMessageMillis = 1'700'000'000'000;

inline QCoro::Task<QString> benchPassphrase(QString) {
  co_return QStringLiteral("YmVuY2htYXJrLWRhdGFiYXNlLWtleS0zMi1ieXRlcyE=");
}

template <typename T>
struct Driven {
  bool done = false;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Driven<T>> state) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
  } else {
    state->value = co_await std::move(task);
  }
  state->done = true;
}

// Tasks that needed event-loop turns before they finished.
inline int gEventTurns = 0;

// Runs the task; turns the event loop only when it did not finish at once.
// The loop sleeps until an event comes, as the app's does: a loop that spun
// would take the CPU from the workers, which run at a lower priority.
template <typename T>
T finish(QCoro::Task<T> task) {
  auto state = std::make_shared<Driven<T>>();
  auto driver = drive(std::move(task), state);
  if (!state->done) ++gEventTurns;
  while (!state->done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

inline void drain(ChatsRepository& repository) {
  while (repository.hasBackgroundWork()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::processEvents();
}

struct StoredChatWorld {
  QTemporaryDir dir;
  InMemorySecureStorage storage;
  InMemoryPreferences preferences;
  AuthSessionRepository auth{storage};
  ApiClient client{QStringLiteral("http://127.0.0.1:9"), [this]() { return auth.readAccessToken(); }};
  KorvoApi api{client};
  DeviceIdentityService identity{storage};
  PreKeyRegistrationService registration{api, identity};
  E2eeMessageCrypto crypto{auth, identity, api, registration, storage};
  LocalChatsDatabase localDb{&benchPassphrase, dir.path()};
  RemoteCloudDatabase cloud{api, auth, localDb, crypto};
  MediaUploadService upload{api, client};
  AppDirectories directories = AppDirectories::under(dir.path());
  MediaFileCache mediaCache{api, client, storage, directories};
  AccountRepository account{api, auth, client, &upload, mediaCache, preferences, directories};

  StoredChatWorld() {
    finish(
        auth.saveRemoteSession({QStringLiteral("token"), QStringLiteral("d_bench"), QStringLiteral("u_bench"),
                                QString(), QString(), QStringLiteral("u_bench")}));
    LocalChatRecord chat;
    chat.id = kStoredChat;
    chat.title = QStringLiteral("Борис");
    finish(localDb.upsertChat(chat));
    for (int i = 0; i < kStoredRows; ++i) storeMessage(i);
  }

  // Stores message number `i` of the chat as the sync would: encrypted for
  // this device, one second after the one before.
  void storeMessage(int i, const QString& chatId = kStoredChat) {
    const QString id =
        chatId == kStoredChat ? QStringLiteral("m%1").arg(i) : QStringLiteral("%1_m%2").arg(chatId).arg(i);
    ParsedEnvelope envelope;
    envelope.body = QStringLiteral("Сообщение номер %1: встречаемся завтра в десять у входа").arg(i);
    LocalMessageRecord row;
    row.id = id;
    row.chatId = chatId;
    row.senderId = i % 3 ? QStringLiteral("u_peer") : QStringLiteral("u_bench");
    row.ciphertext =
        finish(crypto.encryptLocalStoredCopy(chatId, id, MessageEnvelopeCodec::encodeV1(envelope)));
    row.createdAtMillis = kFirstMessageMillis + i * 1000LL;
    finish(localDb.insertMessage(row));
  }

  std::unique_ptr<ChatsRepository> repository() {
    auto made = std::make_unique<ChatsRepository>(account, auth, cloud, crypto, localDb, mediaCache, &upload,
                                                  api, preferences);
    // After the load, which replaces the metadata by what is stored: with
    // the peer unknown every send would first look it up on the server.
    finish(made->loadChatMetadata());
    made->metadata().peerUserId.insert(kStoredChat, QStringLiteral("u_peer"));
    return made;
  }
};

}  // namespace lumex::bench
