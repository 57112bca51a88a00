// The sync engine against the loopback server, through the real repository:
//  - BM_CatchUp: 50 peers each send 100 pairwise messages while this device
//    is away (its chats and each peer's first message are known); a fresh
//    engine and repository then pull: the sync log names every message, each
//    chat is fetched since its newest message, every message is decrypted,
//    merged and stored as a local copy.
//    This device keeps its secrets in the SQLite secure store on disk, as
//    the app does. Counter msgs_per_s is messages stored per second of wall
//    time until all the engine's work is done: the pull and the background
//    work it leaves (delivered reports, search entries); goal at least 3 000.
//    pull_s is the pull alone, drained_s the whole. floor_per_s is the bare
//    cost of the same messages measured in the same run (one Ed25519 check,
//    one AES-GCM open and one seal per message, one SQLite transaction of
//    the sessions per page), and of_floor the ratio of the two.
//    BM_CatchUp/1 is the truly cold start: this device never saw the chats,
//    so each is new to the pull, only its latest page is fetched, and the
//    message that opened each session is older than that page (goal at
//    least 1 000/s). Counter local_copies tells how many of the stored
//    messages could be read.
//    ui_gap_ms is the UI thread's longest gap between two ticks of a 1 ms
//    timer from the start of the pull until all work is done (goal at most
//    16), beside floor_gap_ms, the longest gap of a bare thread ticking a
//    1 ms sleep over the same interval; the line on stderr says what filled
//    the gap. ui_turn_cpu_ms is the most CPU time the UI thread itself took
//    between two ticks; LUMEX_BENCH_BUSIEST_GAPS=N lists the N gaps with the
//    most, with their CLOCK_MONOTONIC times, to read a profile over.
//    Each benchmark runs two busy loops on its two cores itself
//    (competing_load.h) while it measures, its floor included. Its UI
//    thread asks for the app's short time slices (LUMEX_BENCH_SHORT_SLICE=0:
//    the kernel's usual ones).
//  The loopback server runs on a thread of its own: it is another computer,
//  and its work is not this device's (it shares the pinned cores, though).
//  - BM_RealtimeMessage: one peer message announced by a realtime event;
//    counter ms is the wall time from the event until the message is in the
//    store as a local copy and the chat rows are read back (goal at most 50).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "competing_load.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/device_identity_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/page_read_ahead_switch.h"
#include "core/e2ee/prekey_registration_service.h"
#include "core/realtime/realtime_event.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/settings/data/account_repository.h"
#include "gap_probe.h"
#include "platform/app_directories.h"
#include "platform/linux_secure_storage.h"
#include "platform/preferences.h"
#include "platform/secure_storage.h"
#include "platform/thread_slices.h"
#include "platform/worker_threads.h"
#include "raw_floor.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"
#include "testserver/test_server.h"

namespace {

using namespace lumex;

constexpr int kPeers = 50;
constexpr int kPerPeer = 100;

QCoro::Task<QString> passphrase(QString) {
  co_return QStringLiteral("YmVuY2htYXJrLWRhdGFiYXNlLWtleS0zMi1ieXRlcyE=");
}

template <typename T>
struct Driven {
  bool done = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Driven<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      state->value = co_await std::move(task);
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
}

template <typename T>
T finish(QCoro::Task<T> task) {
  auto state = std::make_shared<Driven<T>>();
  auto driver = drive(std::move(task), state);
  // Waits for events as the app's own loop does: a loop that polls would
  // take a core from the threads doing the work.
  while (!state->done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// The loopback server on a thread of its own, made, started, used by
// `onServer` and destroyed there.
class ServerThread {
 public:
  explicit ServerThread(const testserver::TestServerOptions& options) {
    _thread.start();
    _anchor.moveToThread(&_thread);
    onServer([&] {
      // Another computer's: the usual slice, not the UI thread's short one
      // that a thread it starts inherits.
      keepUiThreadPriority();
      _server = std::make_unique<testserver::TestServer>(options);
      _started = _server->start();
    });
  }
  ~ServerThread() {
    onServer([&] { _server.reset(); });
    _thread.quit();
    _thread.wait();
  }

  template <typename F>
  void onServer(F&& work) {
    QMetaObject::invokeMethod(&_anchor, std::forward<F>(work), Qt::BlockingQueuedConnection);
  }
  bool started() const { return _started; }
  QUrl baseUrl() const { return _server->baseUrl(); }
  Json storedMessages(const QString& chatId) {
    Json messages;
    onServer([&] { messages = _server->storedMessages(chatId); });
    return messages;
  }
  Json seedUser(const Json& request) {
    Json seeded;
    onServer([&] { seeded = testserver::TestControlRoutes::seedUser(_server->core(), request); });
    return seeded;
  }

 private:
  QThread _thread;
  QObject _anchor;
  std::unique_ptr<testserver::TestServer> _server;
  bool _started = false;
};

// One signed-in installation; with `folder`, its secrets are in the SQLite
// secure store there, else in memory.
struct Device {
  Device(ServerThread& server, const QString& phone, const QString& folder = QString())
      : owned(folder.isEmpty() ? std::unique_ptr<SecureStorage>(std::make_unique<InMemorySecureStorage>())
                               : std::unique_ptr<SecureStorage>(LinuxSecureStorage::openWithKeyFile(folder))),
        storage(*owned) {
    const Json seeded = server.seedUser(Json{{"phone", phone.toStdString()}, {"devices", 1}});
    userId = textForm(seeded["user"], "id");
    deviceId = textForm(seeded["devices"][0], "id");
    finish(auth.saveRemoteSession(
        {textForm(seeded["devices"][0], "accessToken"), deviceId, userId, QString(), QString(), userId}));
    client =
        std::make_unique<ApiClient>(server.baseUrl().toString(), [this]() { return auth.readAccessToken(); });
    api = std::make_unique<KorvoApi>(*client);
    registration = std::make_unique<PreKeyRegistrationService>(*api, identity);
    crypto = std::make_unique<E2eeMessageCrypto>(auth, identity, *api, *registration, storage);
    finish(registration->ensureRegistered(deviceId, userId));
  }

  std::unique_ptr<SecureStorage> owned;
  SecureStorage& storage;
  AuthSessionRepository auth{storage};
  QString userId;
  QString deviceId;
  std::unique_ptr<ApiClient> client;
  std::unique_ptr<KorvoApi> api;
  DeviceIdentityService identity{storage};
  std::unique_ptr<PreKeyRegistrationService> registration;
  std::unique_ptr<E2eeMessageCrypto> crypto;
};

// This device's app: a fresh engine and repository over the same files.
struct App {
  App(Device& me, const QString& dir, Preferences& preferences, LocalChatsDatabase& localDb)
      : cloud(*me.api, me.auth, localDb, *me.crypto),
        upload(*me.api, *me.client),
        directories(AppDirectories::under(dir)),
        mediaCache(*me.api, *me.client, me.storage, directories),
        account(*me.api, me.auth, *me.client, &upload, mediaCache, preferences, directories),
        repository(account, me.auth, cloud, *me.crypto, localDb, mediaCache, &upload, *me.api, preferences) {
    repository.attachSyncEngine();
    finish(repository.refreshUserIdCache());
  }

  RemoteCloudDatabase cloud;
  MediaUploadService upload;
  AppDirectories directories;
  MediaFileCache mediaCache;
  AccountRepository account;
  ChatsRepository repository;
};

// A server with this device signed in, and the device's local files.
struct World {
  World() {
    options.enableControl = true;
    server = std::make_unique<ServerThread>(options);
    started = server->started();
    me = std::make_unique<Device>(*server, QStringLiteral("+79990000001"),
                                  dir.path() + QStringLiteral("/secure"));
  }

  testserver::TestServerOptions options;
  std::unique_ptr<ServerThread> server;
  bool started = false;
  QTemporaryDir dir;
  InMemoryPreferences preferences;
  LocalChatsDatabase localDb{&passphrase, dir.path()};
  std::unique_ptr<Device> me;
};

QString envelope(const QString& body) {
  ParsedEnvelope parsed;
  parsed.body = body;
  return MessageEnvelopeCodec::encodeV1(parsed);
}

QString send(Device& from, const QString& chatId, const QString& peerUserId, const QString& body) {
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const MessageWirePayload wire =
      finish(from.crypto->encryptForWire(chatId, false, id, peerUserId, envelope(body)));
  finish(from.api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
  return id;
}

void BM_CatchUp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    World w;
    if (!w.started) state.SkipWithError("server did not start");
    Device& me = *w.me;
    LocalChatsDatabase& localDb = w.localDb;
    std::vector<std::unique_ptr<Device>> peers;
    std::vector<QString> chats;
    for (int p = 0; p < kPeers; ++p) {
      peers.push_back(
          std::make_unique<Device>(*w.server, QStringLiteral("+7999100%1").arg(p, 4, 10, QLatin1Char('0'))));
      chats.push_back(
          textForm(finish(peers.back()->api->createDirectChat(QStringLiteral("+79990000001"))), "id"));
    }
    const bool cold = state.range(0) == 1;
    for (int p = 0; p < kPeers; ++p) send(*peers[p], chats[p], me.userId, QStringLiteral("Привет"));
    if (!cold) {
      // Each peer has said hello and this device has read it (so the
      // sessions exist) before it goes away.
      App before(me, w.dir.path(), w.preferences, localDb);
      finish(before.cloud.syncChatsPull());
      for (const QString& chat : chats) finish(before.cloud.syncChatMessages(chat));
    }
    for (int p = 0; p < kPeers; ++p) {
      for (int i = 0; i < kPerPeer; ++i)
        send(*peers[p], chats[p], me.userId, QStringLiteral("Сообщение %1").arg(i));
    }
    // The peers are other computers: their connections to the server end
    // here rather than sit in this process's event loop during the catch-up.
    peers.clear();
    App app(me, w.dir.path(), w.preferences, localDb);
    // Two busy loops on the two cores, through the catch-up and its floor.
    const bench::CompetingLoad load;
    // The UI thread's longest gap: a 1 ms timer on it, beside a bare thread
    // ticking a 1 ms sleep over the same interval (the machine's floor).
    bench::FloorThread floorThread;
    bench::UiGapProbe probe(floorThread);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { probe.tick(); });
    state.ResumeTiming();

    QElapsedTimer timer;
    timer.start();
    const int64_t startNs = bench::monotonicNs();
    probe.begin();
    ticker.start();
    finish(app.cloud.syncChatsPull());
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Delivered reports and search entries go on in the background: the
    // clock stops when they are done too.
    while (app.repository.hasBackgroundWork())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const double drained = timer.nsecsElapsed() / 1e9;
    ticker.stop();
    probe.tick();
    floorThread.stop();

    state.PauseTiming();
    // The hellos were stored before; only the catch-up counts.
    qsizetype stored = cold ? 0 : -kPeers;
    qsizetype local = cold ? 0 : -kPeers;
    for (const QString& chat : chats) {
      for (const LocalMessageRecord& row : finish(localDb.listChatMessages(chat))) {
        ++stored;
        if (ChatCryptoService::looksLikeLocalPayload(row.ciphertext)) ++local;
      }
    }
    // The same number of messages at the floor, in the engine's pages.
    const int pageSize = cold ? RemoteCloudDatabase::latestPageSize : RemoteCloudDatabase::sincePageSize;
    const bench::FloorTime floor = bench::catchUpFloor(static_cast<int>(stored), pageSize, 2, 1500);
    // The server's side of the delivered reports: every caught-up message
    // names this device's user as delivered to.
    qsizetype delivered = cold ? 0 : -kPeers;
    for (const QString& chat : chats) {
      const Json messages = w.server->storedMessages(chat);
      if (!messages.is_array()) continue;
      for (const Json& message : messages) {
        const Json* to = member(message, "deliveredToUserIds");
        if (!to || !to->is_array()) continue;
        for (const Json& id : *to) {
          if (id.is_string() && textForm(id) == me.userId) ++delivered;
        }
      }
    }
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["reported"] = static_cast<double>(delivered);
    state.counters["local_copies"] = static_cast<double>(local);
    state.counters["msgs_per_s"] = static_cast<double>(stored) / drained;
    state.counters["pull_s"] = seconds;
    state.counters["drained_s"] = drained;
    std::fprintf(stderr, "catch-up %s (%s, load average %.2f): %s\n", cold ? "cold" : "warm",
                 bench::CompetingLoad::describe(), bench::loadAverage(),
                 probe.describe(floorThread, startNs).c_str());
    std::fputs(probe.describeBusiest().c_str(), stderr);
    state.counters["ui_gap_ms"] = probe.longest().wallMs;
    state.counters["ui_gap_own_cpu_ms"] = probe.longest().ownCpuMs;
    state.counters["ui_gap_run_queue_ms"] = probe.longest().runQueueMs;
    state.counters["ui_turn_cpu_ms"] = probe.maxOwnCpuMs();
    state.counters["floor_gap_ms"] = floorThread.longestGapMs(startNs);
    state.counters["floor_per_s"] = floor.perSecond();
    state.counters["of_floor"] = static_cast<double>(stored) / drained / floor.perSecond();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CatchUp)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealtimeMessage(benchmark::State& state) {
  World w;
  if (!w.started) state.SkipWithError("server did not start");
  Device& me = *w.me;
  LocalChatsDatabase& localDb = w.localDb;
  Device peer(*w.server, QStringLiteral("+79990000002"));
  const QString chatId = textForm(finish(peer.api->createDirectChat(QStringLiteral("+79990000001"))), "id");
  App app(me, w.dir.path(), w.preferences, localDb);
  finish(app.cloud.syncChatsPull());
  // The first message sets up the session; later ones are the steady state.
  send(peer, chatId, me.userId, QStringLiteral("привет"));
  finish(app.cloud.syncChatMessages(chatId));
  const bench::CompetingLoad load;

  double totalMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString id = send(peer, chatId, me.userId, QStringLiteral("ещё одно"));
    const realtime::NewMessage announced{QStringLiteral("ciphertext"), chatId, id};
    state.ResumeTiming();

    QElapsedTimer timer;
    timer.start();
    finish(app.cloud.handleRealtimeSync(announced));
    const auto row = finish(localDb.getChatMessage(chatId, id));
    const QList<LocalChatRecord> list = finish(localDb.listChats());
    totalMs += timer.nsecsElapsed() / 1e6;
    if (!row || list.isEmpty()) state.SkipWithError("the message did not arrive");
  }
  state.counters["ms"] = totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RealtimeMessage)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The UI thread asks for short time slices, as the app's does at its start
  // (host.cpp); LUMEX_BENCH_SHORT_SLICE=0 leaves the kernel's usual one, as
  // this benchmark ran before.
  if (const char* shortSlice = std::getenv("LUMEX_BENCH_SHORT_SLICE");
      !shortSlice || shortSlice != std::string("0"))
    lumex::requestShortSlices();
  // LUMEX_BENCH_READ_AHEAD=0 measures the usual path alone, as before the
  // pages were read ahead on workers.
  if (const char* readAhead = std::getenv("LUMEX_BENCH_READ_AHEAD");
      readAhead && readAhead == std::string("0"))
    lumex::setPageReadAheadEnabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
