#include "features/chats/data/local_chat_writer.h"

#include <charconv>
#include <string>

#include "core/crypto/aes_gcm_stream.h"
#include "core/crypto/crypto_bytes.h"
#include "features/chats/data/local_chat_file.h"

namespace lumex {

namespace {

// Appends JSON text to a buffer and hands it on whenever it is full.
class PieceWriter {
 public:
  PieceWriter(const LocalChatWriter::Sink& sink, qsizetype pieceBytes)
      : _sink(sink), _pieceBytes(pieceBytes) {
    _buffer.reserve(static_cast<size_t>(pieceBytes + pieceBytes / 4));
  }

  void raw(std::string_view text) { _buffer.append(text); }
  void number(qint64 value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    _buffer.append(digits, static_cast<size_t>(end - digits));
  }
  void boolean(bool value) { raw(value ? "true" : "false"); }
  // A JSON string as the shared writer escapes it: the two-character forms
  // where JSON has them, \u00xx for other control characters, UTF-8 as is.
  void string(QByteArrayView utf8) {
    _buffer.push_back('"');
    const char* run = utf8.data();
    const char* end = utf8.data() + utf8.size();
    for (const char* p = run; p != end; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      _buffer.append(run, static_cast<size_t>(p - run));
      run = p + 1;
      switch (c) {
        case '"':
          raw("\\\"");
          break;
        case '\\':
          raw("\\\\");
          break;
        case '\b':
          raw("\\b");
          break;
        case '\f':
          raw("\\f");
          break;
        case '\n':
          raw("\\n");
          break;
        case '\r':
          raw("\\r");
          break;
        case '\t':
          raw("\\t");
          break;
        default: {
          static const char hex[] = "0123456789abcdef";
          const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          _buffer.append(escaped, sizeof escaped);
        }
      }
    }
    _buffer.append(run, static_cast<size_t>(end - run));
    _buffer.push_back('"');
    if (static_cast<qsizetype>(_buffer.size()) >= _pieceBytes) flush();
  }
  void text(const QString& value) { string(QByteArrayView(value.toUtf8())); }
  void flush() {
    if (_buffer.empty()) return;
    _sink(QByteArrayView(_buffer.data(), static_cast<qsizetype>(_buffer.size())));
    _buffer.clear();
  }

 private:
  const LocalChatWriter::Sink& _sink;
  qsizetype _pieceBytes;
  std::string _buffer;
};

void optionalString(PieceWriter& out, const std::optional<QString>& text) {
  if (text)
    out.text(*text);
  else
    out.raw("null");
}

}  // namespace

void LocalChatWriter::serialize(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                                const Sink& sink, qsizetype pieceBytes) {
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
  first = true;
  for (const auto& chunk : messages) {
    for (const auto& slot : chunk) {
      if (!slot) continue;
      const LocalMessageRow& row = *slot;
      out.raw(first ? R"({"id":)" : R"(,{"id":)");
      first = false;
      out.string(row.id());
      out.raw(R"(,"chat_id":)");
      out.string(row.chatId);
      out.raw(R"(,"sender_id":)");
      out.string(row.senderId);
      out.raw(R"(,"ciphertext":)");
      out.string(row.ciphertext());
      out.raw(R"(,"created_at_millis":)");
      out.number(row.createdAtMillis);
      out.raw(R"(,"is_deleted_for_me":)");
      out.boolean(row.isDeletedForMe);
      out.raw(R"(,"is_deleted_for_all":)");
      out.boolean(row.isDeletedForAll);
      out.raw(R"(,"search_index":)");
      if (const auto index = row.searchIndex())
        out.string(*index);
      else
        out.raw("null");
      out.raw("}");
    }
  }
  out.raw("]}");
  out.flush();
}

void LocalChatWriter::encrypt(const QList<LocalChatRecord>& chats, const LocalMessageRows& messages,
                              const QByteArray& key, const Sink& sink) {
  const QByteArray nonce = secureRandomBytes(LocalChatFile::nonceSize);
  AesGcmStream cipher = AesGcmStream::encryptor(key, nonce);
  sink(nonce);
  std::string sealed;
  const Sink encrypting = [&cipher, &sealed, &sink](QByteArrayView piece) {
    sealed.resize(static_cast<size_t>(piece.size()));
    cipher.update(piece, sealed.data());
    sink(QByteArrayView(sealed.data(), piece.size()));
  };
  serialize(chats, messages, encrypting);
  sink(cipher.finishTag());
}

}  // namespace lumex
