#pragma once
// What the sync engine must remember between runs: a digest of the last
// server ciphertext merged for each message (an edit or a poll vote sends the
// message again under a new one, which a stored local copy cannot show), and
// the key distributions that could not be checked yet and are tried again.
// It is kept in a sealed companion of the local message file; `encode` and
// `decode` are its format, and `decode` reads it as untrusted bytes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "base/json/json.h"

namespace lumex {

class MergeMemory {
 public:
  // More digests than this start the memory afresh: a forgotten digest only
  // means one edit is read at the next change of the message instead.
  static constexpr qsizetype maxDigests = 200000;
  static constexpr qsizetype maxPending = 200;
  // Bytes of each digest and of each key's hash in memory and on disk.
  static constexpr qsizetype digestBytes = 16;

  struct Pending {
    QString chatId;
    Json message;
    int attempts = 0;
  };

  // A message's key and its server text's digest, hashed once for a merge
  // that both asks and notes.
  struct Mark {
    QByteArray key;
    QByteArray digest;
  };
  static Mark markOf(const QString& chatId, const QString& messageId, const QString& serverText);

  // Whether the server's text differs from the one merged last for the
  // message; none when no text was remembered for it.
  std::optional<bool> differs(const QString& chatId, const QString& messageId,
                              const QString& serverText) const;
  std::optional<bool> differs(const Mark& mark) const;
  // Remembers the server's text as merged for the message.
  void note(const QString& chatId, const QString& messageId, const QString& serverText);
  void note(const Mark& mark);
  qsizetype digestCount() const { return _digests.size(); }

  // Adds a distribution unless it waits already (same chat and message id)
  // or the list is full.
  void addPending(const QString& chatId, const Json& message);
  // Takes the whole list, to try each again; those still waiting come back
  // through `returnPending`.
  QList<Pending> takePending();
  void returnPending(const Pending& entry);
  // Counts one more failed try of a waiting distribution; at `maxAttempts`
  // it is dropped.
  void countTry(const QString& chatId, const QString& messageId, int maxAttempts);
  qsizetype pendingCount() const { return _pending.size(); }

  // Whether anything changed since the last `markSaved`.
  bool isDirty() const { return _dirty; }
  void markSaved() { _dirty = false; }
  void markDirty() { _dirty = true; }
  // Adds what an older memory knew and this one does not.
  void absorbOlder(const MergeMemory& older);

  // {"v":1,"digests":"<base64 of key hash + digest pairs>","pending":[...]}.
  QByteArray encode() const;
  // None for anything that is not that form; entries beyond the bounds are
  // dropped.
  static std::optional<MergeMemory> decode(const QByteArray& bytes);

 private:
  static QByteArray _keyOf(const QString& chatId, const QString& messageId);
  static QByteArray _digestOf(const QString& text);

  QHash<QByteArray, QByteArray> _digests;
  QList<Pending> _pending;
  bool _dirty = false;
};

}  // namespace lumex
