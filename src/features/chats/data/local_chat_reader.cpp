#include "features/chats/data/local_chat_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <istream>
#include <limits>
#include <streambuf>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "core/crypto/aes_gcm_stream.h"
#include "core/crypto/crypto_errors.h"
#include "features/chats/data/local_json_text.h"
#include "features/chats/domain/stored_json.h"

namespace lumex {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;
// Plaintext kept from the previous piece, so a string that began there can
// still be found in the bytes.
constexpr qint64 kKeptBytes = 64 * 1024;

// Hands out plaintext to the parser, and knows where in the whole plaintext
// each byte it holds lies.
class PlaintextBuffer : public std::streambuf {
 public:
  // Where the parser stands: the plaintext offset of the next byte it reads.
  qint64 position() const { return _start + (gptr() - eback()); }
  // The bytes [from, to) when still held.
  std::optional<QByteArrayView> bytes(qint64 from, qint64 to) const {
    if (from < _start || to > _start + (egptr() - eback()) || from > to) return std::nullopt;
    return QByteArrayView(eback() + (from - _start), to - from);
  }

 protected:
  // The plaintext offset of eback().
  qint64 _start = 0;
};

// Hands out the plaintext of a ciphertext read in pieces.
class DecryptingBuffer : public PlaintextBuffer {
 public:
  using Source = std::function<qint64(char* into, qint64 size)>;
  DecryptingBuffer(AesGcmStream& cipher, Source source, qint64 length)
      : _cipher(cipher), _source(std::move(source)), _remaining(length) {}

  bool failed() const { return _failed; }
  // Decrypts what the parser left unread, so the tag covers every byte.
  void drain() {
    _start = position();
    setg(nullptr, nullptr, nullptr);
    while (underflow() != traits_type::eof()) {
      _start = position();
      setg(nullptr, nullptr, nullptr);
    }
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (_remaining <= 0) return traits_type::eof();
    const qint64 size = std::min(_remaining, kChunkBytes);
    _in.resize(static_cast<size_t>(size));
    if (_source(_in.data(), size) != size) {
      _failed = true;
      _remaining = 0;
      return traits_type::eof();
    }
    // The end of what was handed out stays at the front.
    const qint64 kept = eback() ? std::min<qint64>(kKeptBytes, egptr() - eback()) : 0;
    const qint64 end = position();
    _out.resize(static_cast<size_t>(kKeptBytes + kChunkBytes));
    if (kept > 0) std::memmove(_out.data(), egptr() - kept, static_cast<size_t>(kept));
    _cipher.update(QByteArrayView(_in.data(), size), _out.data() + kept);
    _remaining -= size;
    _start = end - kept;
    setg(_out.data(), _out.data() + kept, _out.data() + kept + size);
    return traits_type::to_int_type(*gptr());
  }

 private:
  AesGcmStream& _cipher;
  Source _source;
  qint64 _remaining;
  bool _failed = false;
  std::vector<char> _in;
  std::vector<char> _out;
};

class MemoryBuffer : public PlaintextBuffer {
 public:
  explicit MemoryBuffer(QByteArrayView bytes) {
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }
};

// The fields of a row; chats use the same slots for their own keys.
enum Slot { text0, text1, text2, text3, millisSlot, flag0, flag1, optionalSlot, noSlot };

using SlotNames = std::array<std::pair<std::string_view, Slot>, 8>;

const SlotNames kMessageSlots{{{"id", text0},
                               {"chat_id", text1},
                               {"sender_id", text2},
                               {"ciphertext", text3},
                               {"created_at_millis", millisSlot},
                               {"is_deleted_for_me", flag0},
                               {"is_deleted_for_all", flag1},
                               {"search_index", optionalSlot}}};
const SlotNames kChatSlots{{{"id", text0},
                            {"title", text1},
                            {"is_group", flag0},
                            {"is_channel", flag1},
                            {"last_message_preview", optionalSlot},
                            {"updated_at_millis", millisSlot},
                            {"", noSlot},
                            {"", noSlot}}};

Slot slotOf(const std::string& key, const SlotNames& names) {
  for (const auto& [name, slot] : names) {
    if (slot != noSlot && key == name) return slot;
  }
  return noSlot;
}

// Builds rows from parse events. Levels: the root object is 1, the "chats"
// and "messages" arrays 2, their row objects 3. A container given as a row
// field is built as a small value only to take its text form.
class RowHandler {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // With `chatsOnly` the parse stops once the chat records are read, or at
  // the messages when they come first.
  // With `plaintext`, the row texts whose bytes it can show are kept as
  // their places in it rather than in memory.
  RowHandler(LocalChatDocument& document, bool chatsOnly, const PlaintextBuffer* plaintext = nullptr)
      : _document(document), _chatsOnly(chatsOnly), _plaintext(plaintext) {}
  bool rootIsObject() const { return _rootIsObject; }
  bool chatsRead() const { return _chatsRead; }

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) {
    if (!inField()) return scalar(Json(value));
    clearSpan();
    if (isFlag())
      _flags[_slot - flag0] = value;
    else if (isText())
      _texts[_slot].assign(value ? "true" : "false");
    else if (_slot == optionalSlot)
      _optional.reset();
    else if (_slot == millisSlot)
      _millis = 0;
    return true;
  }
  bool number_integer(number_integer_t value) { return number(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return number(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return number(Json(value)); }
  bool string(string_t& value) {
    if (!inField()) return scalar(Json(value));
    clearSpan();
    if (_section == Section::messages && (_slot == text3 || _slot == optionalSlot))
      _spans[_slot == text3 ? 0 : 1] = placeOf(value);
    if (isText())
      _texts[_slot].assign(value);
    else if (_slot == optionalSlot)
      _optional = value;
    else if (isFlag())
      _flags[_slot - flag0] = false;
    else if (_slot == millisSlot)
      _millis = 0;
    return true;
  }
  bool binary(binary_t&) { return true; }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    if (!_sub.empty()) {
      _subKey = key;
    } else if (_level == 1) {
      _section = key == "chats" ? Section::chats : key == "messages" ? Section::messages : Section::other;
      // A repeated key replaces what the earlier one gave, as in a parsed tree.
      if (_section == Section::chats) _document.chats.clear();
      if (_section == Section::messages) {
        if (_chatsOnly) return false;
        _document.messages = std::make_shared<LocalMessageTable>();
      }
    } else if (_level == 3 && _inRow) {
      _slot = slotOf(key, _section == Section::messages ? kMessageSlots : kChatSlots);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Section { none, chats, messages, other };

  bool inField() const { return _sub.empty() && _level == 3 && _inRow && _slot != noSlot; }
  bool isText() const { return _slot <= text3; }
  bool isFlag() const { return _slot == flag0 || _slot == flag1; }

  void clearSpan() {
    if (_slot == text3) _spans[0].reset();
    if (_slot == optionalSlot) _spans[1].reset();
  }

  // The place of the string just read, when its bytes are still held and
  // are exactly this reader's escaped form of the value between quotes:
  // then reading that place gives the value back.
  std::optional<LocalTextSpan> placeOf(const std::string& value) const {
    if (!_plaintext) return std::nullopt;
    // The parser stands just after the closing quote.
    const qint64 end = _plaintext->position() - 1;
    const qint64 start = end - localjson::escapedSize(value);
    if (start < 1 || end >= std::numeric_limits<quint32>::max()) return std::nullopt;
    const auto bytes = _plaintext->bytes(start - 1, end + 1);
    if (!bytes || bytes->front() != '"' || bytes->back() != '"') return std::nullopt;
    if (!localjson::isEscapedForm(bytes->sliced(1, bytes->size() - 2), value)) return std::nullopt;
    return LocalTextSpan{static_cast<quint32>(start), static_cast<quint32>(end - start)};
  }

  bool number(const Json& value) {
    if (!inField()) return scalar(value);
    clearSpan();
    if (_slot == millisSlot)
      _millis = truncatedInteger(value);
    else if (isFlag())
      _flags[_slot - flag0] = value.get<double>() == 1.0;
    else if (isText())
      _texts[_slot] = textForm(value).toStdString();
    else if (_slot == optionalSlot)
      _optional.reset();
    return true;
  }

  // Scalars outside row fields, and inside a field's container.
  bool scalar(const Json& value) {
    if (!_sub.empty()) return addToSub(value);
    if (_level == 0) _rootIsObject = false;
    if (inField()) {
      clearSpan();
      // null: the defaults of a missing key.
      if (isText())
        _texts[_slot].assign("null");
      else if (_slot == optionalSlot)
        _optional.reset();
      else if (isFlag())
        _flags[_slot - flag0] = false;
      else
        _millis = 0;
    }
    return true;
  }

  bool addToSub(const Json& value) {
    if (++_subValues > LocalChatReader::maxFieldValues) return false;
    Json* parent = _sub.back();
    if (parent->is_array())
      parent->push_back(value);
    else
      (*parent)[_subKey] = value;
    return true;
  }

  bool open(bool isObject) {
    if (++_level > LocalChatReader::maxNesting) return false;
    const Json container = isObject ? Json::object() : Json::array();
    if (!_sub.empty()) {
      if (++_subValues > LocalChatReader::maxFieldValues) return false;
      Json* parent = _sub.back();
      if (parent->is_array()) {
        parent->push_back(container);
        _sub.push_back(&parent->back());
      } else {
        _sub.push_back(&((*parent)[_subKey] = container));
      }
      return true;
    }
    if (_level == 1) {
      _rootIsObject = isObject;
    } else if (_level == 2) {
      _inSection = !isObject && (_section == Section::chats || _section == Section::messages);
    } else if (_level == 3 && _inSection && isObject) {
      startRow();
    } else if (_level == 4 && _inRow && _slot != noSlot) {
      clearSpan();
      if (isText()) {
        _subValues = 0;
        _subRoot = container;
        _sub.push_back(&_subRoot);
      } else if (_slot == optionalSlot) {
        _optional.reset();
      } else if (isFlag()) {
        _flags[_slot - flag0] = false;
      } else {
        _millis = 0;
      }
    }
    return true;
  }

  bool close() {
    if (!_sub.empty()) {
      _sub.pop_back();
      if (_sub.empty()) _texts[_slot] = textForm(_subRoot).toStdString();
    } else if (_level == 3 && _inRow) {
      finishRow();
    } else if (_level == 2) {
      _inSection = false;
      if (_chatsOnly && _section == Section::chats) {
        _chatsRead = true;
        return false;
      }
    }
    --_level;
    return true;
  }

  void startRow() {
    _inRow = true;
    _slot = noSlot;
    for (auto& text : _texts) text.assign("null");
    _millis = 0;
    _flags = {false, false};
    _optional.reset();
    _spans = {};
  }

  void finishRow() {
    _inRow = false;
    if (_section == Section::chats) {
      _document.chats.append(LocalChatRecord{
          QString::fromStdString(_texts[text0]), QString::fromStdString(_texts[text1]), _flags[0], _flags[1],
          _optional ? std::optional<QString>(QString::fromStdString(*_optional)) : std::nullopt, _millis});
      return;
    }
    const LocalMessageTable::LoadedText ciphertext{_spans[0], viewOf(_texts[text3])};
    std::optional<LocalMessageTable::LoadedText> search;
    if (_optional) search = LocalMessageTable::LoadedText{_spans[1], viewOf(*_optional)};
    _document.messages->appendLoaded(viewOf(_texts[text0]), viewOf(_texts[text1]), viewOf(_texts[text2]),
                                     _millis, _flags[0], _flags[1], ciphertext, search);
  }

  static QByteArrayView viewOf(const std::string& text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
  }

  LocalChatDocument& _document;
  const bool _chatsOnly;
  bool _chatsRead = false;
  int _level = 0;
  bool _rootIsObject = false;
  Section _section = Section::none;
  bool _inSection = false;
  bool _inRow = false;
  Slot _slot = noSlot;
  std::array<std::string, 4> _texts;
  qint64 _millis = 0;
  std::array<bool, 2> _flags{};
  std::optional<std::string> _optional;
  const PlaintextBuffer* _plaintext = nullptr;
  // The places of the ciphertext and the search entry.
  std::array<std::optional<LocalTextSpan>, 2> _spans;
  std::vector<Json*> _sub;
  Json _subRoot;
  std::string _subKey;
  int _subValues = 0;
};

// Parses from `buffer` into a fresh document; false when the text is not
// one JSON value within the bounds. Row texts are kept as their places in
// the plaintext wherever the buffer still shows their bytes.
bool parseInto(PlaintextBuffer& buffer, LocalChatDocument& document, bool& rootIsObject) {
  std::istream stream(&buffer);
  RowHandler handler(document, false, &buffer);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(stream, &handler, Json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    parsed = false;
  }
  rootIsObject = handler.rootIsObject();
  return parsed;
}

// The chat records ahead of the messages; the parse ends with them.
std::optional<QList<LocalChatRecord>> parseChatsFrom(std::streambuf& buffer) {
  std::istream stream(&buffer);
  LocalChatDocument document;
  RowHandler handler(document, true);
  try {
    Json::sax_parse(stream, &handler, Json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!handler.chatsRead() || !handler.rootIsObject()) return std::nullopt;
  return std::move(document.chats);
}

DecryptingBuffer::Source deviceSource(QIODevice& device) {
  return [&device](char* into, qint64 wanted) -> qint64 {
    qint64 got = 0;
    while (got < wanted) {
      const qint64 n = device.read(into + got, wanted - got);
      if (n <= 0) break;
      got += n;
    }
    return got;
  };
}

// Reads `size` bytes at `offset`; fewer at the end of the file or on an error.
qint64 readAt(int fd, qint64 offset, char* into, qint64 size) {
  qint64 got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, into + got, static_cast<size_t>(size - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// The file that the rows' places point into, made once the file has
// authenticated.
using FileMaker = std::function<std::shared_ptr<const LocalMessageFile>(qint64 plaintextSize)>;

LocalChatFile::ReadResult finish(LocalChatDocument document, bool parsed, bool rootIsObject,
                                 qint64 plaintextSize, const FileMaker& file) {
  if (!parsed) return {std::nullopt, LocalChatFile::ReadFailure::notJson};
  if (!rootIsObject) return {std::nullopt, LocalChatFile::ReadFailure::notObject};
  document.messages->attachFile(file(plaintextSize));
  document.messages->buildIndexes();
  return {std::move(document), std::nullopt};
}

LocalChatFile::ReadResult readCiphertext(QByteArrayView nonce, qint64 length, DecryptingBuffer::Source source,
                                         const std::function<QByteArray()>& readTag, const QByteArray& key,
                                         const FileMaker& file) {
  try {
    AesGcmStream cipher = AesGcmStream::decryptor(key, nonce);
    DecryptingBuffer buffer(cipher, std::move(source), length);
    LocalChatDocument document;
    bool rootIsObject = false;
    const bool parsed = parseInto(buffer, document, rootIsObject);
    buffer.drain();
    // Nothing read from a file that fails to authenticate is kept.
    if (buffer.failed() || !cipher.finishVerify(readTag()))
      return {std::nullopt, LocalChatFile::ReadFailure::authentication};
    return finish(std::move(document), parsed, rootIsObject, length, file);
  } catch (const CryptoError&) {
    return {std::nullopt, LocalChatFile::ReadFailure::authentication};
  }
}

}  // namespace

LocalChatFile::ReadResult LocalChatReader::readDescriptor(int fd, const QByteArray& key) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return {std::nullopt, LocalChatFile::ReadFailure::tooShort};
  }
  const qint64 size = info.st_size;
  LocalChatFile::ReadResult result;
  if (size < LocalChatFile::nonceSize + LocalChatFile::tagSize) {
    result.failure = LocalChatFile::ReadFailure::tooShort;
  } else if (size > maxFileBytes) {
    result.failure = LocalChatFile::ReadFailure::notJson;
  } else {
    QByteArray nonce(LocalChatFile::nonceSize, Qt::Uninitialized);
    const qint64 length = size - LocalChatFile::nonceSize - LocalChatFile::tagSize;
    if (readAt(fd, 0, nonce.data(), nonce.size()) != nonce.size()) nonce.clear();
    qint64 offset = LocalChatFile::nonceSize;
    auto source = [fd, &offset](char* into, qint64 wanted) -> qint64 {
      const qint64 got = readAt(fd, offset, into, wanted);
      offset += got;
      return got;
    };
    auto tag = [fd, size]() {
      QByteArray tag(LocalChatFile::tagSize, Qt::Uninitialized);
      if (readAt(fd, size - tag.size(), tag.data(), tag.size()) != tag.size()) tag.clear();
      return tag;
    };
    // The rows keep reading the file they were read from: this descriptor.
    bool kept = false;
    auto file = [&](qint64 plaintextSize) {
      kept = true;
      return std::make_shared<const LocalMessageFile>(fd, key, nonce, plaintextSize);
    };
    result = readCiphertext(nonce, length, source, tag, key, file);
    if (kept) return result;
  }
  ::close(fd);
  return result;
}

LocalChatFile::ReadResult LocalChatReader::read(QByteArrayView fileBytes, const QByteArray& key) {
  if (fileBytes.size() < LocalChatFile::nonceSize + LocalChatFile::tagSize)
    return {std::nullopt, LocalChatFile::ReadFailure::tooShort};
  if (fileBytes.size() > maxFileBytes) return {std::nullopt, LocalChatFile::ReadFailure::notJson};
  const qint64 length = fileBytes.size() - LocalChatFile::nonceSize - LocalChatFile::tagSize;
  qint64 offset = LocalChatFile::nonceSize;
  auto source = [&fileBytes, &offset](char* into, qint64 wanted) -> qint64 {
    std::copy_n(fileBytes.data() + offset, wanted, into);
    offset += wanted;
    return wanted;
  };
  auto tag = [&fileBytes]() { return fileBytes.last(LocalChatFile::tagSize).toByteArray(); };
  auto file = [&](qint64) { return std::make_shared<const LocalMessageFile>(fileBytes.toByteArray(), key); };
  return readCiphertext(fileBytes.first(LocalChatFile::nonceSize), length, source, tag, key, file);
}

std::optional<LocalChatDocument> LocalChatReader::parse(QByteArrayView plaintext) {
  MemoryBuffer buffer(plaintext);
  LocalChatDocument document;
  bool rootIsObject = false;
  const bool parsed = parseInto(buffer, document, rootIsObject);
  auto file = [&](qint64) { return std::make_shared<const LocalMessageFile>(plaintext.toByteArray()); };
  return finish(std::move(document), parsed, rootIsObject, plaintext.size(), file).document;
}

std::optional<QList<LocalChatRecord>> LocalChatReader::readChats(QIODevice& device, qint64 size,
                                                                 const QByteArray& key) {
  if (size < LocalChatFile::nonceSize + LocalChatFile::tagSize || size > maxFileBytes) return std::nullopt;
  const QByteArray nonce = device.read(LocalChatFile::nonceSize);
  try {
    AesGcmStream cipher = AesGcmStream::decryptor(key, nonce);
    DecryptingBuffer buffer(cipher, deviceSource(device),
                            size - LocalChatFile::nonceSize - LocalChatFile::tagSize);
    return parseChatsFrom(buffer);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

std::optional<QList<LocalChatRecord>> LocalChatReader::parseChats(QByteArrayView plaintext) {
  MemoryBuffer buffer(plaintext);
  return parseChatsFrom(buffer);
}

}  // namespace lumex
