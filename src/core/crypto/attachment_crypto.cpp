/*
 * Seals a file into a JSON blob under a fresh key and opens such blobs again, either whole in
 * memory or streamed from a device. The in-memory pair does the work on the calling thread, and
 * the coroutine versions run it in the background worker. Streaming makes two passes: the first
 * walks the JSON by hand and notes where the ciphertext text lies, the second seeks back there and
 * decodes, decrypts and hands on one piece at a time. The tag is checked only after the last
 * piece, so the sink has received plaintext by then that may still be refused.
 */
#include "core/crypto/attachment_crypto.h"

#include <QIODevice>
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "base/json/json.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/aes_gcm_stream.h"
#include "core/crypto/background_worker.h"
#include "core/crypto/base64_decode_into.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/e2ee_reason_codes.h"

namespace lumex {

namespace {

// Built at compile time. Control characters, the quote and the backslash stay false; bytes from
// 0x80 up are plain, so UTF-8 sequences are crossed without being decoded.
constexpr std::array<bool, 256> makePlainInText() {
  std::array<bool, 256> plain{};
  for (int ch = 0x20; ch < 256; ++ch) plain[static_cast<size_t>(ch)] = ch != '"' && ch != '\\';
  return plain;
}
constexpr auto kPlainInText = makePlainInText();

// Reads a device one byte at a time through a buffer.
class ByteReader {
 public:
  explicit ByteReader(QIODevice& device) : _device(device), _base(device.pos()) {}
  // The next byte, or -1 at the end.
  int next() {
    if (_at == _buffer.size()) {
      // _base is the device offset of the buffer's first byte, so it moves on by the old buffer's
      // size before that buffer is replaced. At the end the buffer is empty and repeated calls
      // leave position() unchanged.
      _base += _buffer.size();
      _buffer = _device.read(64 * 1024);
      _at = 0;
      if (_buffer.isEmpty()) return -1;
    }
    return static_cast<unsigned char>(_buffer[_at++]);
  }
  // Inside a JSON text: skips the bytes that need no look (anything but a
  // quote, a backslash or a control character) and answers the next one,
  // or -1 at the end. The long base64 text of a blob is crossed this way.
  int nextSpecialInText() {
    for (;;) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(_buffer.constData());
      const qsizetype size = _buffer.size();
      qsizetype at = _at;
      while (at < size && kPlainInText[bytes[at]]) ++at;
      _at = at;
      if (_at < size) return bytes[_at++];
      // The buffer is used up: next() refills it and yields one byte, which has to be tested here
      // because the scan above never saw it.
      const int ch = next();
      if (ch < 0 || !kPlainInText[static_cast<size_t>(ch)]) return ch;
    }
  }
  // Offset of the byte after the last one read.
  qint64 position() const { return _base + _at; }

 private:
  QIODevice& _device;
  QByteArray _buffer;
  qsizetype _at = 0;
  qint64 _base = 0;
};

bool isBlank(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Takes a character already read and returns the first one that is not blank, which has then been
// consumed too. The end marker -1 is not blank, so the loop stops there.
int skipBlank(ByteReader& reader, int ch) {
  while (isBlank(ch)) ch = reader.next();
  return ch;
}

bool isScalarChar(int ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '+' ||
         ch == '-' || ch == '.';
}

// Reads a JSON text after its opening quote. Keeps at most `limit` decoded
// bytes in `out` (when given) and tells whether there were more.
struct TextRead {
  // Set when the text was longer than the limit; reading still goes on to the closing quote, so
  // the reader ends up in the right place.
  bool overflow = false;
  // Set for any backslash, so the caller knows whether the raw bytes differ from the decoded text.
  bool escaped = false;
};
TextRead readText(ByteReader& reader, QByteArray* out, qsizetype limit) {
  TextRead result;
  for (;;) {
    // Without `out` only the end of the text matters, so plain bytes are skipped in bulk and
    // `limit` plays no part.
    int ch = out ? reader.next() : reader.nextSpecialInText();
    if (ch < 0) throw FormatError("attachment blob ends inside a text");
    if (ch == '"') return result;
    // Tested before escapes are decoded: a raw newline is refused, while the escape \n yields the
    // same value further down and passes.
    if (ch < 0x20) throw FormatError("control character in attachment blob");
    if (ch == '\\') {
      result.escaped = true;
      const int escape = reader.next();
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          ch = escape;
          break;
        case 'b':
          ch = '\b';
          break;
        case 'f':
          ch = '\f';
          break;
        case 'n':
          ch = '\n';
          break;
        case 'r':
          ch = '\r';
          break;
        case 't':
          ch = '\t';
          break;
        case 'u':
          for (int i = 0; i < 4; ++i) {
            const int hex = reader.next();
            // At the end of the data `hex` is -1, which isxdigit accepts as EOF and answers with
            // 0, so a cut-off escape fails here as well.
            if (!std::isxdigit(hex)) throw FormatError("bad escape in attachment blob");
          }
          // No field we read may hold one; a stand-in keeps it from matching.
          ch = 0;
          break;
        default:
          throw FormatError("bad escape in attachment blob");
      }
    }
    if (!out) continue;
    if (out->size() >= limit) {
      result.overflow = true;
    } else {
      out->append(static_cast<char>(ch));
    }
  }
}

// Where the members "n", "c" and "m" of a flat blob object are.
struct BlobLayout {
  // Nonce and tag are kept as base64 text; they are decoded only once the whole blob has been
  // scanned.
  std::optional<QByteArray> nonce;
  std::optional<QByteArray> tag;
  // Device offsets of the raw text between the quotes, the end exclusive. In {"c":"QUJD"} they are
  // 6 and 10.
  std::optional<std::pair<qint64, qint64>> ciphertext;
  bool ciphertextEscaped = false;
};

// Accepts members in any order and checks the structure up to the end of the device before
// anything is decrypted. When a name occurs twice, the later value counts.
BlobLayout scanBlob(ByteReader& reader) {
  BlobLayout layout;
  int ch = skipBlank(reader, reader.next());
  if (ch != '{') throw FormatError("attachment blob is not a JSON object");
  ch = skipBlank(reader, reader.next());
  if (ch != '}') {
    for (;;) {
      if (ch != '"') throw FormatError("attachment blob member without a name");
      QByteArray name;
      // One byte is enough to tell the wanted names apart. A longer or empty name becomes '\0'
      // below, and its value is read past.
      const bool longName = readText(reader, &name, 1).overflow;
      const char which = longName || name.size() != 1 ? '\0' : name[0];
      ch = skipBlank(reader, reader.next());
      if (ch != ':') throw FormatError("attachment blob member without a value");
      ch = skipBlank(reader, reader.next());
      if (ch == '"') {
        const qint64 start = reader.position();
        if (which == 'c') {
          const TextRead read = readText(reader, nullptr, 0);
          // position() is now just after the closing quote, so one less is the offset of the quote
          // itself.
          layout.ciphertext = std::make_pair(start, reader.position() - 1);
          layout.ciphertextEscaped = read.escaped;
        } else if (which == 'n' || which == 'm') {
          QByteArray value;
          // A 12-byte nonce takes 16 base64 characters and a 16-byte tag 24, so 256 is ample and
          // still bounds what is held in memory.
          if (readText(reader, &value, 256).overflow) throw FormatError("attachment blob field too long");
          (which == 'n' ? layout.nonce : layout.tag) = value;
        } else {
          readText(reader, nullptr, 0);
        }
        ch = skipBlank(reader, reader.next());
      } else if (ch == '{' || ch == '[') {
        throw FormatError("nested value in attachment blob");
      } else {
        int length = 0;
        while (isScalarChar(ch)) {
          // Numbers, true, false and null are only crossed, not checked for form; the bound ends a
          // run that goes on too long.
          if (++length > 64) throw FormatError("attachment blob value too long");
          ch = reader.next();
        }
        if (length == 0) throw FormatError("attachment blob value missing");
        // Not a text: as if the member were absent.
        if (which == 'n') layout.nonce.reset();
        if (which == 'm') layout.tag.reset();
        if (which == 'c') layout.ciphertext.reset();
        // The loop has already read the character after the value, so this continues from `ch`
        // instead of reading another.
        ch = skipBlank(reader, ch);
      }
      if (ch == '}') break;
      if (ch != ',') throw FormatError("attachment blob members not separated");
      ch = skipBlank(reader, reader.next());
    }
  }
  // Only blanks may follow the closing brace.
  if (skipBlank(reader, reader.next()) != -1) throw FormatError("data after the attachment blob");
  return layout;
}

// Drops the JSON escapes "\/" of base64 text; a lone backslash at the end is
// handed back to be joined with the next piece.
std::string unescapeBase64(std::string& text, std::string& carry) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      clean += text[i];
    } else if (i + 1 == text.size()) {
      // The slash may be the first byte of the next piece, so this cannot be judged yet.
      carry.push_back('\\');
    } else if (text[i + 1] == '/') {
      clean += '/';
      ++i;
    } else {
      throw FormatError("Invalid base64 character");
    }
  }
  return clean;
}

}  // namespace

EncryptedAttachment AttachmentCrypto::encryptNow(const QByteArray& fileBytes) {
  QByteArray key = secureRandomBytes(AesGcm::keySize);
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const AesGcmSealed sealed = AesGcm::seal(key, nonce, fileBytes, {});
  Json blob = Json::object();
  blob["v"] = 1;
  blob["n"] = b64EncodeStd(nonce);
  blob["c"] = b64EncodeStd(sealed.ciphertext);
  blob["m"] = b64EncodeStd(sealed.tag);
  EncryptedAttachment result{dumpJsonBytes(blob), b64Encode(key)};
  // The key leaves as text in the result; the raw bytes are no longer needed.
  wipeBytes(key);
  return result;
}

QByteArray AttachmentCrypto::decryptNow(const QByteArray& blob, const QString& keyB64) {
  // The JSON reader rejects malformed UTF-8 along with malformed JSON.
  const auto parsed = parseJson(blob);
  if (!parsed) throw FormatError("attachment blob is not UTF-8 JSON");
  if (!parsed->is_object()) throw TypeError("attachment blob is not a JSON object");
  const auto n = optionalText(*parsed, "n");
  const auto c = optionalText(*parsed, "c");
  const auto m = optionalText(*parsed, "m");
  // A member that is missing gets its own reason, separate from the errors for bad JSON above and
  // bad base64 below.
  if (!n || !c || !m) throw StateError(E2eeReason::invalidAttachmentBlob);
  QByteArray key = b64Decode(QStringView(keyB64));
  const QByteArray ciphertext = b64Decode(QStringView(*c));
  const QByteArray nonce = b64Decode(QStringView(*n));
  const QByteArray tag = b64Decode(QStringView(*m));
  try {
    QByteArray plaintext = AesGcm::open(key, nonce, ciphertext, tag, {});
    wipeBytes(key);
    return plaintext;
  } catch (...) {
    wipeBytes(key);
    throw;
  }
}

QCoro::Task<EncryptedAttachment> AttachmentCrypto::encryptBytes(QByteArray fileBytes) const {
  QByteArray plain = std::move(fileBytes);
  // The job owns the bytes because it runs in a pool thread while this coroutine is suspended. Job
  // and task are named before the co_await, as background_worker.h requires.
  auto job = [plain = std::move(plain)] { return encryptNow(plain); };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

QCoro::Task<QByteArray> AttachmentCrypto::decryptBytes(QByteArray blob, QString keyB64) const {
  QByteArray sealed = std::move(blob);
  QString key = std::move(keyB64);
  auto job = [sealed = std::move(sealed), key = std::move(key)] { return decryptNow(sealed, key); };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

void AttachmentCrypto::decryptStreamNow(QIODevice& blob, const QString& keyB64,
                                        const std::function<void(QByteArrayView)>& sink) {
  if (!blob.seek(0)) throw FormatError("attachment blob cannot be read");
  ByteReader reader(blob);
  // A full pass comes first because the nonce is needed before the first ciphertext byte and may
  // stand after it in the blob.
  const BlobLayout layout = scanBlob(reader);
  if (!layout.nonce || !layout.ciphertext || !layout.tag) throw StateError(E2eeReason::invalidAttachmentBlob);
  QByteArray key = b64Decode(QStringView(keyB64));
  const QByteArray nonce = b64Decode(std::string_view(layout.nonce->constData(), layout.nonce->size()));
  const QByteArray tag = b64Decode(std::string_view(layout.tag->constData(), layout.tag->size()));
  try {
    AesGcmStream stream = AesGcmStream::decryptor(key, nonce);
    // The cipher context has taken the key in by now. The catch below covers a decryptor call that
    // throws before this line.
    wipeBytes(key);
    const auto [start, end] = *layout.ciphertext;
    if (!blob.seek(start)) throw FormatError("attachment blob cannot be read");
    qint64 remaining = end - start;
    // Buffers reused piece after piece: the text read (after what was left
    // over from the piece before), and the bytes decoded, decrypted in place.
    std::string pending;
    QByteArray bytes;
    while (remaining > 0) {
      const qint64 want = std::min(streamPieceSize, remaining);
      const size_t kept = pending.size();
      pending.resize(kept + static_cast<size_t>(want));
      const qint64 got = blob.read(pending.data() + kept, want);
      // Zero counts as failure too, so every turn of the loop makes progress.
      if (got <= 0) throw FormatError("attachment blob ends early");
      pending.resize(kept + static_cast<size_t>(got));
      remaining -= got;
      std::string carry;
      // Escapes change the length, so they are dropped before groups are counted. Without escapes
      // the buffer is moved, not copied.
      std::string clean = layout.ciphertextEscaped ? unescapeBase64(pending, carry) : std::move(pending);
      // Whole groups of four only, except at the end; padding only there.
      const size_t usable = remaining > 0 ? clean.size() - clean.size() % 4 : clean.size();
      if (remaining > 0 && std::string_view(clean).substr(0, usable).find('=') != std::string_view::npos)
        throw FormatError("Invalid base64 character");
      b64DecodeInto(std::string_view(clean.data(), usable), bytes);
      char* const decoded = bytes.data();
      stream.update(QByteArrayView(decoded, bytes.size()), decoded);
      // The view points into a buffer that the next piece overwrites, so the sink must use or copy
      // the bytes before it returns.
      sink(QByteArrayView(decoded, bytes.size()));
      // The characters of an unfinished group wait for the next piece: of 10 characters with more
      // to come, 8 are decoded to 6 bytes and 2 stay.
      clean.erase(0, usable);
      clean += carry;
      pending = std::move(clean);
    }
    // The last piece is decoded whole, so only a backslash without its partner can be left. For an
    // empty ciphertext the loop never runs and the tag alone decides.
    if (!pending.empty()) throw FormatError("Invalid base64 length");
    if (!stream.finishVerify(tag)) throw AuthenticationError();
  } catch (...) {
    wipeBytes(key);
    throw;
  }
}

}  // namespace lumex
