#pragma once
// Decrypted media that never lies on disk: a memory path ("memory:/<token>/
// <file name>") stands for bytes that are produced when read (decrypted from
// the encrypted cache, say) for as long as a holder keeps its copy. Images
// are decoded from these bytes, so a received photo has no plain file.
// Thread-safe: image loaders read on their own threads.

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "features/chats/media/media_copy.h"

namespace lumex {

class MemoryMedia {
 public:
  // Called on any thread; throws or gives an empty array when it cannot.
  using Reader = std::function<QByteArray()>;

  // A new entry named after the last component of `fileName`, of `size`
  // bytes when known (else -1); it is gone once the copy's last holder lets
  // go.
  static MediaCopy add(const QString& fileName, Reader reader, qint64 size = -1);
  static bool isMemoryPath(const QString& path);
  // Whether the entry is still held.
  static bool exists(const QString& path);
  // The bytes of a held entry; none when it is gone or reading failed.
  static std::optional<QByteArray> read(const QString& path);
  // Entries held now, for tests.
  static int entries();

  // A memory path's entry, else a file: whether it is there, and its bytes
  // (none above `maxBytes`, when missing or unreadable).
  static bool existsAnywhere(const QString& path);
  static std::optional<QByteArray> readAnywhere(const QString& path, qint64 maxBytes);
  // The size in bytes, when known.
  static std::optional<qint64> sizeAnywhere(const QString& path);
};

}  // namespace lumex
