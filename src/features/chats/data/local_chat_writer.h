#pragma once
// Writes the local message file as a stream: the document is serialised in
// pieces, each piece encrypted and written as it is made, so a write holds
// neither the whole plaintext nor the whole ciphertext. The bytes are those
// of serialising the whole document and sealing it at once. Texts that the
// rows keep in their file are copied from it through a bounded window, as
// the escaped bytes they are there.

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

  // The compact JSON document, in pieces of about `pieceBytes`. With
  // `places`, the places of every written row's texts in the document, by
  // row position. A text its file cannot give back is written empty.
  static void serialize(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                        const Sink& sink, qsizetype pieceBytes = 256 * 1024,
                        LocalFileSpans* places = nullptr);
  // Nonce, ciphertext and tag of the document under a fresh random nonce;
  // the nonce and the plaintext's size go to `places`' caller through
  // `nonce` and the return value.
  static qint64 encrypt(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                        const QByteArray& key, const Sink& sink, LocalFileSpans* places = nullptr,
                        QByteArray* nonce = nullptr);
};

}  // namespace lumex
