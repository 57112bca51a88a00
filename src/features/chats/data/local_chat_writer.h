#pragma once
// Writes the local message file as a stream: the document is serialised in
// pieces, each piece encrypted and written as it is made, so a write holds
// neither the whole plaintext nor the whole ciphertext. The bytes are those
// of serialising the whole document and sealing it at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <functional>

#include "features/chats/data/local_chat_records.h"
#include "features/chats/data/local_message_table.h"

namespace lumex {

class LocalChatWriter {
 public:
  using Sink = std::function<void(QByteArrayView)>;

  // The compact JSON document, in pieces of about `pieceBytes`.
  static void serialize(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                        const Sink& sink, qsizetype pieceBytes = 256 * 1024);
  // Nonce, ciphertext and tag of the document under a fresh random nonce.
  static void encrypt(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                      const QByteArray& key, const Sink& sink);
};

}  // namespace lumex
