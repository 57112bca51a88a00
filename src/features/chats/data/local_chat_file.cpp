/*
 * Turns a user's chats and message rows into one encrypted file and back, and replaces files on
 * disk atomically. On the way out, `writeDocument` streams the writer's encrypted pieces into a
 * temporary file, renames it over the target and reports where the rows' texts now lie in it. On
 * the way in, `decode`, `readFile` and `parseDocument` hand over to `LocalChatReader`, while
 * `documentFromJson` builds the same rows from a parsed tree. No state is kept between calls:
 * path, key and rows come in as arguments, and failures of the file system are thrown with the
 * errno text.
 */
#include "features/chats/data/local_chat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/json/json.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "features/chats/data/local_chat_reader.h"
#include "features/chats/data/local_chat_writer.h"
#include "features/chats/domain/stored_json.h"
#include "platform/file_slices.h"
#include "platform/user_scope.h"

namespace lumex {

namespace {

Json chatJson(const LocalChatRecord& chat) {
  Json row = Json::object();
  row["id"] = toJson(chat.id);
  row["title"] = toJson(chat.title);
  row["is_group"] = chat.isGroup;
  row["is_channel"] = chat.isChannel;
  row["last_message_preview"] = optionalTextJson(chat.lastMessagePreview);
  row["updated_at_millis"] = chat.updatedAtMillis;
  return row;
}

Json messageJson(const LocalMessageRecord& message) {
  Json row = Json::object();
  row["id"] = toJson(message.id);
  row["chat_id"] = toJson(message.chatId);
  row["sender_id"] = toJson(message.senderId);
  row["ciphertext"] = toJson(message.ciphertext);
  row["created_at_millis"] = message.createdAtMillis;
  row["is_deleted_for_me"] = message.isDeletedForMe;
  row["is_deleted_for_all"] = message.isDeletedForAll;
  // A row without an entry is stored as null, which `textOnly` reads back as none; an empty entry
  // stays an empty string, so the two remain distinct.
  row["search_index"] = message.searchIndex ? toJson(*message.searchIndex) : Json(nullptr);
  return row;
}

// True for the JSON value true or the number 1.
bool flag(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  // Compared as a double, so 1 and 1.0 both count, while 2, 0.5 or the text "1" read as false.
  return value->is_number() && value->get<double>() == 1.0;
}

// A number truncated toward zero; 0 when missing, null or not a number.
qint64 millis(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_number()) return 0;
  return truncatedInteger(*value);
}

// The text, or none for any other value.
std::optional<QString> textOnly(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return stringValue(*value);
}

// Reads errno itself, so no call that may change it can stand between the failing call and this
// one.
void throwErrno(const QString& what, const QString& path) {
  throw std::runtime_error(QStringLiteral("%1 %2: %3")
                               .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)))
                               .toStdString());
}

}  // namespace

QString LocalChatFile::existingPathForUser(const QString& supportDirectory, const QString& userId) {
  return QDir(supportDirectory)
      .filePath(QStringLiteral("databases/korvo_") + sanitizeUserIdForStorage(userId) +
                QStringLiteral(".enc"));
}

QString LocalChatFile::pathForUser(const QString& supportDirectory, const QString& userId) {
  const QString folder = QDir(supportDirectory).filePath(QStringLiteral("databases"));
  // `mkpath` also succeeds when the folder already exists, so repeated calls are harmless.
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create folder " + folder.toStdString());
  return existingPathForUser(supportDirectory, userId);
}

QByteArray LocalChatFile::keyFromPassphrase(const QString& passphrase) {
  // The key depends on the passphrase alone, so the next start derives the same 32 bytes. Any
  // change here would make existing files fail to authenticate.
  return sha256Digest(utf8Bytes(passphrase));
}

QByteArray LocalChatFile::serialize(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages) {
  Json document = Json::object();
  // Written for the format's sake only as far as `documentFromJson` goes: it reads the rows
  // without looking at this number.
  document["v"] = 1;
  Json chatRows = Json::array();
  for (const auto& chat : chats) chatRows.push_back(chatJson(chat));
  document["chats"] = std::move(chatRows);
  Json messageRows = Json::array();
  // Positions without a live row are left out: with positions 0, 1, 2 and row 1 gone, 0 and 2 are
  // collected, and their records are then fetched in one call.
  std::vector<qint64> positions;
  for (qint64 position = 0; position < messages.positions(); ++position) {
    if (messages.live(position)) positions.push_back(position);
  }
  for (const LocalMessageRecord& message : messages.records(positions))
    messageRows.push_back(messageJson(message));
  document["messages"] = std::move(messageRows);
  return dumpJsonBytes(document);
}

QByteArray LocalChatFile::encrypt(const QByteArray& plaintext, const QByteArray& key) {
  // The key stays the same from write to write, so the nonce must be new each time: GCM loses both
  // secrecy and authentication when a nonce repeats under one key.
  const QByteArray nonce = secureRandomBytes(nonceSize);
  const AesGcmSealed sealed = AesGcm::seal(key, nonce, plaintext, {});
  QByteArray out;
  out.reserve(nonce.size() + sealed.ciphertext.size() + sealed.tag.size());
  // `decrypt` cuts the bytes by these fixed sizes, so the order must match: 100 bytes of plaintext
  // become 12 + 100 + 16 = 128.
  out.append(nonce).append(sealed.ciphertext).append(sealed.tag);
  return out;
}

std::optional<QByteArray> LocalChatFile::decrypt(const QByteArray& fileBytes, const QByteArray& key) {
  // Below 28 bytes the slices underneath would get a negative length. Exactly 28 bytes is allowed
  // and stands for an empty plaintext.
  if (fileBytes.size() < nonceSize + tagSize) return std::nullopt;
  try {
    const QByteArrayView bytes(fileBytes);
    return AesGcm::open(key, bytes.first(nonceSize),
                        bytes.sliced(nonceSize, bytes.size() - nonceSize - tagSize), bytes.last(tagSize), {});
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

LocalChatFile::ReadResult LocalChatFile::decode(const QByteArray& fileBytes, const QByteArray& key) {
  return LocalChatReader::read(fileBytes, key);
}

LocalChatFile::ReadResult LocalChatFile::readFile(const QString& path, const QByteArray& key) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno(QStringLiteral("cannot read"), path);
  return LocalChatReader::readDescriptor(fd, key);
}

std::optional<LocalChatDocument> LocalChatFile::parseDocument(const QByteArray& plaintext) {
  return LocalChatReader::parse(plaintext);
}

// Tolerant by row: a part that is missing or not an array gives no rows, and an entry that is not
// an object is skipped without losing its neighbours.
LocalChatDocument LocalChatFile::documentFromJson(const Json& root) {
  const Json* parsed = &root;
  LocalChatDocument document;
  if (const Json* chats = member(*parsed, "chats"); chats && chats->is_array()) {
    for (const auto& row : *chats) {
      if (!row.is_object()) continue;
      // Fields are set by position, so this order must follow the record's declaration; two
      // swapped flags would still compile.
      document.chats.append(LocalChatRecord{
          textForm(row, "id"), textForm(row, "title"), flag(row, "is_group"), flag(row, "is_channel"),
          textOnly(row, "last_message_preview"), millis(row, "updated_at_millis")});
    }
  }
  if (const Json* messages = member(*parsed, "messages"); messages && messages->is_array()) {
    for (const auto& row : *messages) {
      if (!row.is_object()) continue;
      document.messages->append(LocalMessageRecord{
          textForm(row, "id"), textForm(row, "chat_id"), textForm(row, "sender_id"),
          textForm(row, "ciphertext"), millis(row, "created_at_millis"), flag(row, "is_deleted_for_me"),
          flag(row, "is_deleted_for_all"), textOnly(row, "search_index")});
    }
  }
  // Runs once, after the last row is appended, and also when the document had no message array.
  document.messages->buildIndexes();
  return document;
}

LocalWrittenFile LocalChatFile::writeDocument(const QString& path, const QList<LocalChatRecord>& chats,
                                              const LocalMessageRows& messages, const QByteArray& key) {
  auto places = std::make_shared<LocalFileSpans>();
  // The nonce, the size and the places are filled in by the producer while the file is written, so
  // they hold nothing usable until the call below returns.
  QByteArray nonce;
  qint64 plaintextSize = 0;
  const int fd = writeAtomicallyKeepingFile(path, [&](const std::function<void(QByteArrayView)>& write) {
    plaintextSize = LocalChatWriter::encrypt(chats, messages, key, write, places.get(), &nonce);
  });
  // Places are 32-bit offsets: past them the written places would wrap, so
  // the rows stay where they read from (memory or the previous file).
  if (plaintextSize >= static_cast<qint64>(std::numeric_limits<quint32>::max())) {
    ::close(fd);
    // The new file is already in place here, so the write has succeeded; the empty result only
    // means that no places in it can be used.
    return {};
  }
  // The descriptor written is the file renamed into place: the rows read
  // this file, whatever replaces the name later.
  places->file = std::make_shared<const LocalMessageFile>(fd, key, nonce, plaintextSize);
  LocalWrittenFile written;
  written.layout = messages.layout();
  for (qint64 position = 0; position < messages.positions(); ++position) {
    const LocalMessageRow* row = messages.live(position);
    // Pairs the position with the memory the row holds at this moment; rows whose `memory` is
    // unset are left out.
    if (row && row->memory) written.fromMemory.emplace_back(position, row->memory);
  }
  written.spans = std::move(places);
  return written;
}

void LocalChatFile::writeAtomically(const QString& path, const QByteArray& bytes) {
  writeAtomically(path, [&bytes](const std::function<void(QByteArrayView)>& write) { write(bytes); });
}

void LocalChatFile::writeAtomically(const QString& path, const Producer& produce) {
  ::close(writeAtomicallyKeepingFile(path, produce));
}

// Until the rename, the target is untouched, so a failure at any earlier step leaves the old file
// whole. The temporary stands in the same folder because a rename is atomic only within one file
// system. `removeStaleTemporaries` recognises its name by pattern, so the two must change
// together.
int LocalChatFile::writeAtomicallyKeepingFile(const QString& path, const Producer& produce) {
  const QFileInfo target(path);
  const QString folder = target.absolutePath();
  QByteArray temp =
      QFile::encodeName(folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
  // Replaces the X's in `temp` with the chosen characters, so `tempPath` can be taken only
  // afterwards.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throwErrno(QStringLiteral("cannot create a temporary file for"), path);
  const QString tempPath = QFile::decodeName(temp);
  auto fail = [&](const QString& what) {
    // Closing and unlinking may overwrite errno, so the value of the failed call is kept for the
    // message.
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.constData());
    errno = saved;
    throwErrno(what, tempPath);
  };
  if (::fchmod(fd, 0600) != 0) fail(QStringLiteral("cannot restrict"));
  const auto write = [&](QByteArrayView bytes) {
    // Throws without cleaning up: the exception passes through `produce` to the catch below, which
    // closes and unlinks. Using `fail` here would close the descriptor twice.
    if (!writeAllInSlices(fd, bytes.data(), bytes.size()))
      throwErrno(QStringLiteral("cannot write"), tempPath);
  };
  try {
    produce(write);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.constData());
    throw;
  }
  // The content must reach the disk before the name does; otherwise a crash after the rename could
  // leave the target pointing at incomplete data.
  if (::fsync(fd) != 0) fail(QStringLiteral("cannot sync"));
  if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
    fail(QStringLiteral("cannot replace"));
  // The rename itself reaches the disk only with the folder.
  const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the file is already replaced, so a folder that cannot be opened or synced is not
  // reported as a failed write.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // `mkostemp` opens for reading and writing, so the caller can read through this descriptor, and
  // must close it.
  return fd;
}

// Must not run while a write to the same file is under way: it would remove that write's temporary
// too, and the rename would then fail.
int LocalChatFile::removeStaleTemporaries(const QString& path) {
  const QFileInfo target(path);
  QDir folder = target.absoluteDir();
  // mkostemp's six characters replace the X's of the writer's template; a
  // companion's name ("sync", "merges": lower-case letters) stands between.
  const QRegularExpression own(QStringLiteral("^\\.") + QRegularExpression::escape(target.fileName()) +
                               QStringLiteral("(\\.[a-z]+)?\\.[A-Za-z0-9]{6}$"));
  int removed = 0;
  // The wildcard only narrows the listing; the expression decides. For "a.enc", ".a.enc.x7Kp2Q"
  // and ".a.enc.sync.x7Kp2Q" go, while ".a.enc.backup.old" stays. The names start with a dot, so
  // hidden files must be listed.
  const QStringList names = folder.entryList({QStringLiteral(".") + target.fileName() + QStringLiteral(".*")},
                                             QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QString& name : names) {
    if (own.match(name).hasMatch() && folder.remove(name)) ++removed;
  }
  return removed;
}

std::optional<QString> LocalChatFile::moveAside(const QString& path, qint64 nowMillis) {
  const QString base = path + QStringLiteral(".unreadable-") + QString::number(nowMillis);
  QString aside = base;
  // With "-5" as the time and that name taken, tries "-5-1", then "-5-2", until one is free.
  for (int n = 1; QFileInfo::exists(aside); ++n) aside = base + QLatin1Char('-') + QString::number(n);
  // `QFile::rename` refuses to overwrite, so a file that takes the name after the check above is
  // kept and the answer is none.
  if (!QFile::rename(path, aside)) return std::nullopt;
  return aside;
}

}  // namespace lumex
