/*
 * Streams chats and message rows as one JSON document to a sink, either plain or sealed as nonce,
 * ciphertext and tag. The document text gathers in a piece buffer that also counts the bytes
 * already handed on, so the place of each string in the plaintext is known as it is written.
 * Ciphertexts and search entries come from memory or are copied, still escaped, from the file the
 * rows were read from. Sealing runs the same serialization through a sink that encrypts each piece
 * before passing it on. Chats must precede messages, because the chats-only read gives up when it
 * meets the messages first.
 */
#include "features/chats/data/local_chat_writer.h"

#include <charconv>
#include <memory>
#include <string>

#include "core/crypto/aes_gcm_stream.h"
#include "core/crypto/crypto_bytes.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_json_text.h"

namespace lumex {

namespace {

// Appends JSON text to a buffer and hands it on whenever it is full; knows
// the document offset of everything it appends.
class PieceWriter {
 public:
  PieceWriter(const LocalChatWriter::Sink& sink, qsizetype pieceBytes)
      : _sink(sink), _pieceBytes(pieceBytes) {
    // Fullness is checked only after a string closes, so the buffer overshoots; the spare quarter
    // absorbs that, and a longer string just makes it grow.
    _buffer.reserve(static_cast<size_t>(pieceBytes + pieceBytes / 4));
  }

  // The document offset of the next byte.
  qint64 offset() const { return _flushed + static_cast<qint64>(_buffer.size()); }
  void raw(std::string_view text) { _buffer.append(text); }
  void number(qint64 value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    _buffer.append(digits, static_cast<size_t>(end - digits));
  }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  // A JSON string; its content's place.
  LocalTextSpan string(QByteArrayView utf8) {
    _buffer.push_back('"');
    // Taken after the opening quote, so the place covers the content alone: with the quote at
    // offset 10, "abc" gives start 11 and size 3.
    const qint64 at = offset();
    localjson::appendEscaped(_buffer, utf8);
    return close(at);
  }
  // A JSON string whose content is already escaped.
  LocalTextSpan escaped(QByteArrayView content) {
    _buffer.push_back('"');
    const qint64 at = offset();
    // Escaping again would double the backslashes, so the content must already be well formed.
    _buffer.append(content.data(), static_cast<size_t>(content.size()));
    return close(at);
  }
  void text(const QString& value) { string(QByteArrayView(value.toUtf8())); }
  void flush() {
    if (_buffer.empty()) return;
    _sink(QByteArrayView(_buffer.data(), static_cast<qsizetype>(_buffer.size())));
    // Moving the count before clearing keeps offset() the same across a flush. The sink's view is
    // valid only during the call.
    _flushed += static_cast<qint64>(_buffer.size());
    _buffer.clear();
  }

 private:
  LocalTextSpan close(qint64 at) {
    // Measured before the closing quote is added. Places are 32-bit, so they hold only below 4
    // GiB.
    const LocalTextSpan span{static_cast<quint32>(at), static_cast<quint32>(offset() - at)};
    _buffer.push_back('"');
    if (static_cast<qsizetype>(_buffer.size()) >= _pieceBytes) flush();
    return span;
  }

  const LocalChatWriter::Sink& _sink;
  qsizetype _pieceBytes;
  std::string _buffer;
  qint64 _flushed = 0;
};

void optionalString(PieceWriter& out, const std::optional<QString>& text) {
  if (text)
    out.text(*text);
  else
    out.raw("null");
}

// Writes a row's text from memory, or copies it from the rows' file.
class TextCopier {
 public:
  explicit TextCopier(const LocalMessageRows& rows) {
    if (rows.file() && rows.file()->file) _reader = std::make_unique<LocalSpanReader>(rows.file()->file);
  }

  LocalTextSpan write(PieceWriter& out, const LocalRowText& text) {
    if (!text.span) return out.string(text.memory);
    // With no reader, or when the read gives nothing, the row is still written, with an empty
    // text.
    const auto raw = _reader ? _reader->raw(*text.span, std::numeric_limits<qint64>::max()) : std::nullopt;
    // Checked before it is copied: bytes that are not a text would break
    // the document.
    if (!raw || !localjson::isWellFormed(*raw)) return out.string(QByteArrayView());
    return out.escaped(*raw);
  }

 private:
  std::unique_ptr<LocalSpanReader> _reader;
};

}  // namespace

void LocalChatWriter::serialize(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                                const Sink& sink, qsizetype pieceBytes, LocalFileSpans* places) {
  PieceWriter out(sink, pieceBytes);
  out.raw(R"({"v":1,"chats":[)");
  bool first = true;
  for (const auto& chat : chats) {
    out.raw(first ? R"({"id":)" : R"(,{"id":)");
    first = false;
    out.text(chat.id);
    out.raw(R"(,"title":)");
    out.text(chat.title);
    out.raw(R"(,"is_group":)");
    out.boolean(chat.isGroup);
    out.raw(R"(,"is_channel":)");
    out.boolean(chat.isChannel);
    out.raw(R"(,"last_message_preview":)");
    optionalString(out, chat.lastMessagePreview);
    out.raw(R"(,"updated_at_millis":)");
    out.number(chat.updatedAtMillis);
    out.raw("}");
  }
  out.raw(R"(],"messages":[)");
  // Indexed by row position, not by output order: if position 1 of 3 is not live, its entry stays
  // empty and position 2 still finds its own.
  if (places) places->rows.assign(static_cast<size_t>(messages.positions()), LocalFileSpans::Texts{});
  TextCopier copier(messages);
  first = true;
  for (qint64 position = 0; position < messages.positions(); ++position) {
    const LocalMessageRow* row = messages.live(position);
    if (!row) continue;
    // The comma leads the row, so skipped positions leave no stray one.
    out.raw(first ? R"({"id":)" : R"(,{"id":)");
    first = false;
    out.string(messages.id(position));
    out.raw(R"(,"chat_id":)");
    out.string(messages.chatId(*row));
    out.raw(R"(,"sender_id":)");
    out.string(messages.senderId(*row));
    out.raw(R"(,"ciphertext":)");
    LocalFileSpans::Texts written;
    written.ciphertext = copier.write(out, messages.ciphertext(position));
    out.raw(R"(,"created_at_millis":)");
    out.number(row->createdAtMillis);
    out.raw(R"(,"is_deleted_for_me":)");
    out.boolean(row->is(LocalMessageRow::deletedForMe));
    out.raw(R"(,"is_deleted_for_all":)");
    out.boolean(row->is(LocalMessageRow::deletedForAll));
    out.raw(R"(,"search_index":)");
    // A missing entry becomes null, which reads back as none, while an empty text stays an empty
    // string.
    if (const auto entry = messages.searchEntry(position))
      written.search = copier.write(out, *entry);
    else
      out.raw("null");
    out.raw("}");
    if (places) places->rows[static_cast<size_t>(position)] = written;
  }
  out.raw("]}");
  // Hands on the tail that never filled a piece.
  out.flush();
}

qint64 LocalChatWriter::encrypt(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                                const QByteArray& key, const Sink& sink, LocalFileSpans* places,
                                QByteArray* nonceOut) {
  // Fresh for each call, since GCM loses its protection when a nonce repeats under one key.
  const QByteArray nonce = secureRandomBytes(LocalChatFile::nonceSize);
  AesGcmStream cipher = AesGcmStream::encryptor(key, nonce);
  sink(nonce);
  std::string sealed;
  qint64 plaintextSize = 0;
  const Sink encrypting = [&cipher, &sealed, &sink, &plaintextSize](QByteArrayView piece) {
    // Reused for each piece, so the sink must finish with the bytes before it returns. GCM output
    // is as long as its input.
    sealed.resize(static_cast<size_t>(piece.size()));
    cipher.update(piece, sealed.data());
    plaintextSize += piece.size();
    sink(QByteArrayView(sealed.data(), piece.size()));
  };
  serialize(chats, messages, encrypting, 256 * 1024, places);
  // Comes last, once every piece has passed through the cipher; the reader takes it from the end
  // of the file.
  sink(cipher.finishTag());
  if (nonceOut) *nonceOut = nonce;
  return plaintextSize;
}

}  // namespace lumex
