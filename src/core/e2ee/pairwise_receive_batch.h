#pragma once
// The pure part of reading a page of received pairwise messages, done on a
// worker thread: the boxes are read out of the messages, then each session's
// boxes are checked and opened in order on a copy of its state and sealed
// into local copies. Nothing here touches a store: the caller loads the
// states and keys before and saves the successors after, under the
// sessions' locks.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "core/crypto/e2ee_cipher_box.h"
#include "core/crypto/e2ee_session_state.h"

namespace lumex {

// One message as the receiving side would read it.
struct PairwiseInbound {
  enum class Kind {
    // Opened on no pairwise session of a peer (a sender-key message, this
    // user's own, or one that fails before any session is touched).
    none,
    // A box of one peer device's session.
    box,
    // May move any session of the writer (a key distribution, or boxes for
    // several of its devices): that writer's sessions are read on the UI
    // thread from here on.
    writerSessions,
  };
  Kind kind = Kind::none;
  QString messageId;
  // Who wrote the current ciphertext, whose session opens it.
  QString writer;
  // The stored form the receiving side is given.
  QString stored;
  // The sending device ("sd" of the box) and the box itself (kind box).
  QString senderDevice;
  std::shared_ptr<const E2eeCipherBox> box;
};

class PairwiseReceiveBatch {
 public:
  // Reads each message in the given order for the account `localUserId`,
  // `localDeviceId`.
  static QList<PairwiseInbound> readInbound(const QList<Json>& messages, const QString& localUserId,
                                            const QString& localDeviceId);

  // One peer device's boxes in the order they are read, with its state and
  // its trusted signing key.
  struct Run {
    QString chatId;
    QString localUserId;
    QString senderDevice;
    E2eeSessionState session;
    QString signKey;
    QList<PairwiseInbound> messages;
  };
  struct Opened {
    // The state after the boxes that opened; unchanged when none did.
    E2eeSessionState session;
    // Message id and local copy of each box that opened, in order. The run
    // stops at the first box that does not: that one and those after it are
    // read by the usual path.
    QList<QPair<QString, QString>> copies;
    // The plaintext of each copy, in the same order.
    QList<QString> plaintexts;
  };
  // Opens a run exactly as the responder's path opens a box on its chain:
  // the signature checked with the trusted key, the box opened on the chain,
  // the plaintext checked to be UTF-8 and sealed under the chat's key.
  static Opened open(const Run& run, const QByteArray& chatKey);
};

}  // namespace lumex
