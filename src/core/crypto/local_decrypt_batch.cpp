#include "core/crypto/local_decrypt_batch.h"

#include <algorithm>
#include <cstring>

#include "core/crypto/background_worker.h"
#include "core/crypto/local_copy.h"
#include "core/crypto/strict_utf8.h"
#include "platform/memory_pages.h"

namespace lumex {

namespace {

// The texts of a batch in one allocation. Each answer is a QString that
// shares it (Qt's strings may point into the middle of a shared block, and
// one changed later copies out its own part first), so a page of plaintexts
// costs one allocation instead of one per message. Every text is followed by
// the terminating zero a QString's data always has.
class SharedTexts {
 public:
  explicit SharedTexts(qsizetype expectedChars) { _block.reserve(expectedChars); }

  // Room for `n` more characters at the end, to be written through the pointer.
  QChar* room(qsizetype n) {
    if (_used + n + 1 > _block.capacity()) _block.reserve(std::max(2 * _block.capacity(), _used + n + 1));
    _block.resize(_used + n + 1);
    return _block.data() + _used;
  }
  // Keeps the first `n` characters written since the last `room`.
  void keep(qsizetype n) {
    _spans.append({_used, n});
    _used += n;
    _block[_used++] = QChar(u'\0');
    _block.resize(_used);
  }
  qsizetype last() const { return _spans.size() - 1; }
  QString at(qsizetype span) const {
    const auto [offset, length] = _spans[span];
    if (length == 0) return QString();
    QString::DataPointer shared = _block.data_ptr();
    shared.ptr += offset;
    shared.size = length;
    return QString(std::move(shared));
  }

 private:
  QString _block;
  qsizetype _used = 0;
  QList<std::pair<qsizetype, qsizetype>> _spans;
};

}  // namespace

LocalDecryptBatchResult batchDecryptLocalMessages(const LocalDecryptBatchInput& batch) {
  LocalDecryptBatchResult results;
  results.reserve(batch.jobs.size());
  if (batch.jobs.isEmpty()) return results;
  // One key set-up and one set of buffers for the whole batch, one block for
  // its texts (a plaintext is shorter than its stored copy).
  LocalCopyOpener opener(batch.keyBytes, batch.chatId);
  qsizetype expected = 0;
  for (const LocalDecryptJob& job : batch.jobs) expected += job.ciphertext.size() / 2 + 1;
  SharedTexts texts(expected);
  QList<qsizetype> spans;
  spans.reserve(batch.jobs.size());
  for (const LocalDecryptJob& job : batch.jobs) {
    if (job.ciphertext.startsWith(LocalCopy::plainMarker)) {
      const QStringView plain = QStringView(job.ciphertext).mid(LocalCopy::plainMarker.size());
      std::copy(plain.begin(), plain.end(), texts.room(plain.size()));
      texts.keep(plain.size());
      spans.append(texts.last());
      continue;
    }
    const std::optional<QByteArrayView> bytes = opener.openBytes(job.messageId, job.ciphertext);
    const std::optional<qsizetype> length =
        bytes ? decodeStrictUtf8Into(*bytes, texts.room(bytes->size())) : std::nullopt;
    if (!length) {
      spans.append(-1);
      continue;
    }
    texts.keep(*length);
    spans.append(texts.last());
  }
  for (const qsizetype span : spans) {
    if (span < 0) {
      results << std::nullopt;
    } else {
      results << texts.at(span);
    }
  }
  return results;
}

OpenedLocalCopies openStoredLocalCopies(QByteArrayView key, const QString& chatId, QByteArrayView idSuffix,
                                        const std::vector<StoredLocalCopy>& copies) {
  OpenedLocalCopies opened;
  opened.lengths.reserve(copies.size());
  if (copies.empty()) return opened;
  // A plaintext has no more characters than its stored copy has bytes.
  qsizetype room = 0;
  for (const StoredLocalCopy& copy : copies) room += copy.stored.size() + 1;
  opened.texts.reserve(room);
  LocalCopyOpener opener(key, chatId);
  const QByteArray plainMarker = LocalCopy::plainMarker.toUtf8();
  QByteArray messageId;
  // The texts' pages are made present a run at a time just ahead of the
  // writing: the room is two to four times what the texts take, so at most
  // one run past their end.
  constexpr qsizetype preparedRun = 32 * 1024;
  const qsizetype roomAtEnd = opened.texts.capacity() - opened.texts.data_ptr().freeSpaceAtBegin();
  qsizetype prepared = 0;
  for (const StoredLocalCopy& copy : copies) {
    if (opened.texts.size() + copy.stored.size() + 1 > prepared) {
      const qsizetype from = std::max(prepared, opened.texts.size());
      const qsizetype until = std::min(roomAtEnd, from + preparedRun);
      if (until > from)
        prepareForWriting(opened.texts.data() + from, static_cast<size_t>(until - from) * sizeof(QChar));
      prepared = until;
    }
    // Copied in place: the buffer keeps its room from one copy to the next.
    messageId.resize(copy.messageId.size() + idSuffix.size());
    if (!copy.messageId.isEmpty())
      std::memcpy(messageId.data(), copy.messageId.data(), copy.messageId.size());
    if (!idSuffix.isEmpty())
      std::memcpy(messageId.data() + copy.messageId.size(), idSuffix.data(), idSuffix.size());
    const qsizetype at = opened.texts.size();
    if (copy.stored.startsWith(plainMarker)) {
      const QString text = QString::fromUtf8(copy.stored);
      opened.texts.append(QStringView(text).sliced(LocalCopy::plainMarker.size()));
      opened.lengths.push_back(opened.texts.size() - at);
      opened.texts.append(QChar(u'\0'));
      continue;
    }
    std::optional<QByteArrayView> plaintext;
    const std::optional<bool> flat = opener.openStoredUtf8(messageId, copy.stored);
    if (!flat) {
      plaintext = opener.openBytes(QString::fromUtf8(messageId), QString::fromUtf8(copy.stored));
    } else if (*flat) {
      plaintext = opener.plaintext();
    }
    opened.texts.resize(at + (plaintext ? plaintext->size() + 1 : 0));
    const std::optional<qsizetype> length =
        plaintext ? decodeStrictUtf8Into(*plaintext, opened.texts.data() + at) : std::nullopt;
    if (length) {
      opened.texts[at + *length] = QChar(u'\0');
      opened.texts.resize(at + *length + 1);
    } else {
      opened.texts.resize(at);
    }
    opened.lengths.push_back(length.value_or(-1));
  }
  // Shrinking gives the spare room back in place.
  opened.texts.squeeze();
  return opened;
}

QList<LocalDecryptBatchResult> batchDecryptLocalChats(const QList<LocalDecryptBatchInput>& batches) {
  QList<LocalDecryptBatchResult> results;
  results.reserve(batches.size());
  for (const LocalDecryptBatchInput& batch : batches) results << batchDecryptLocalMessages(batch);
  return results;
}

QCoro::Task<QList<LocalDecryptBatchResult>> decryptLocalChatsInBackground(
    QList<LocalDecryptBatchInput> batches) {
  QList<LocalDecryptBatchInput> inputs = std::move(batches);
  auto job = [inputs = std::move(inputs)]() { return batchDecryptLocalChats(inputs); };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

}  // namespace lumex
