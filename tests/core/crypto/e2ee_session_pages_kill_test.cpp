// A process killed while it reads pages of messages on a session kept in the
// SQLite secure store on disk: what the store holds afterwards is the session
// as it was after a whole page, never part of one, and every message after
// it still opens from there.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/crypto/e2ee_session_store.h"
#include "platform/linux_secure_storage.h"
#include "support/child_process.h"

namespace lumex {
namespace {

using test::ChildProcess;

constexpr int kPage = 20;
constexpr int kMessages = 400;

const QString kUser = QStringLiteral("u1");

QString aadOf(int i) { return QStringLiteral("chat:u1:d2:m%1").arg(i); }
QByteArray plaintextOf(int i) { return QStringLiteral("сообщение %1").arg(i).toUtf8(); }

// Both ends of an established session, and what the sender sent on it.
struct Conversation {
  E2eeSessionState receiver;
  QList<E2eeCipherBox> boxes;
};

Conversation conversation() {
  E2eeSessionState session;
  session.sessionId = QStringLiteral("u2_d2");
  session.peerUserId = QStringLiteral("u2");
  session.peerDeviceId = QStringLiteral("d2");
  session.chainKey = b64Encode(secureRandomBytes(32));
  Conversation c;
  c.receiver = session;
  const E2eeSessionCrypto crypto;
  const auto identity = X25519KeyPair::generate();
  for (int i = 0; i < kMessages; ++i) {
    auto sealed = crypto.encryptAsInitiator(aadOf(i), std::nullopt, identity, plaintextOf(i),
                                            QStringLiteral("d2"), session);
    session = sealed.session;
    c.boxes.append(sealed.box);
  }
  return c;
}

TEST(SessionPagesKilled, APageLandsWholeOrIsReadAgainFromTheSessionBeforeIt) {
  const Conversation c = conversation();
  const E2eeSessionCrypto crypto;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/support");
    {
      auto storage = LinuxSecureStorage::openWithKeyFile(folder);
      E2eeSessionStore(*storage, std::make_shared<E2eeSessionMemory>()).save(c.receiver, kUser);
    }
    ChildProcess child([&](const ChildProcess::Reporter& reporter) {
      auto storage = LinuxSecureStorage::openWithKeyFile(folder);
      E2eeSessionStore store(*storage, std::make_shared<E2eeSessionMemory>());
      for (int first = 0; first < kMessages; first += kPage) {
        const auto page = store.openPage();
        for (int i = first; i < first + kPage; ++i) {
          const E2eeSessionState state = *store.load(QStringLiteral("d2"), QStringLiteral("u2"), kUser);
          store.saveWithPage(crypto.decryptAsInitiator(aadOf(i), c.boxes[i], state).session, kUser);
          // Messages of the page are read; the page is not stored yet.
          reporter.report(i);
        }
        page->commit();
        // Negative: the pages up to this one are stored.
        reporter.report(-(first + kPage));
      }
    });
    // Kill it at a different message each round: mostly inside a page, and
    // sometimes inside a page's commit.
    const int killAfter = 30 + round * 37;
    std::int64_t committedThrough = 0;
    for (;;) {
      const auto report = child.nextReport();
      ASSERT_TRUE(report);
      if (*report < 0) committedThrough = -*report;
      if (*report >= killAfter) break;
    }
    if (round % 2 == 1) {
      // Let it into the commit of the page it is in.
      QElapsedTimer spin;
      spin.start();
      while (spin.nsecsElapsed() < (kPage - killAfter % kPage) * 50'000) {
      }
    }
    child.kill();
    while (const auto report = child.nextReport(0)) {
      if (*report < 0) committedThrough = -*report;
    }

    auto storage = LinuxSecureStorage::openWithKeyFile(folder);
    const auto stored =
        E2eeSessionStore(*storage, std::make_shared<E2eeSessionMemory>()).load("d2", "u2", kUser);
    ASSERT_TRUE(stored);
    // Whole pages only, at least those the child saw stored.
    EXPECT_EQ(stored->receiveCounter % kPage, 0);
    EXPECT_GE(stored->receiveCounter, committedThrough);
    // The page that was not stored, and every later one, is read again from
    // the stored session.
    E2eeSessionState state = *stored;
    for (int i = static_cast<int>(stored->receiveCounter); i < kMessages; ++i) {
      const auto opened = crypto.decryptAsInitiator(aadOf(i), c.boxes[i], state);
      ASSERT_EQ(opened.plaintext, plaintextOf(i)) << i;
      state = opened.session;
    }
  }
}

}  // namespace
}  // namespace lumex
