#pragma once
// Reads the local message file straight into rows: the plaintext is
// decrypted in pieces and parsed event by event, with no document tree and
// no whole plaintext held. Hostile content is bounded: nesting deeper than
// the shared JSON limit, or a file beyond the size limit, reads as
// malformed. Rows read from a file whose tag does not verify are discarded.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <optional>

#include "base/json/json_limits.h"
#include "features/chats/data/local_chat_file.h"

namespace lumex {

class LocalChatReader {
 public:
  // Containers nested deeper than this read as malformed (the root object
  // of the file is level 1; its rows are level 3): the shared JSON limit.
  static constexpr int maxNesting = maxJsonDepth;
  // A row field given as a container (never written by this app) is read by
  // its text form; one with more values than this reads as malformed, so a
  // hostile file cannot make that small tree costly to build.
  static constexpr int maxFieldValues = 4096;
  // Files beyond this are refused unread.
  static constexpr qint64 maxFileBytes = qint64(1) << 30;

  // Decrypts and parses the open file `fd` (the reader owns it). The rows
  // read their texts from this descriptor later, so it stays open while
  // they refer to it; it is closed when the file does not read.
  static LocalChatFile::ReadResult readDescriptor(int fd, const QByteArray& key);
  static LocalChatFile::ReadResult read(QByteArrayView fileBytes, const QByteArray& key);
  // Parses a decrypted document; none when it is not a JSON object.
  static std::optional<LocalChatDocument> parse(QByteArrayView plaintext);

  // Only the chat records, which the writer puts ahead of the messages: the
  // reading stops where the "chats" array ends, so the tag is not checked
  // and the rows are for showing until the whole file has been read. None
  // when the head does not read (bad key, malformed, or "messages" first).
  static std::optional<QList<LocalChatRecord>> readChats(QIODevice& device, qint64 size,
                                                         const QByteArray& key);
  static std::optional<QList<LocalChatRecord>> parseChats(QByteArrayView plaintext);
};

}  // namespace lumex
