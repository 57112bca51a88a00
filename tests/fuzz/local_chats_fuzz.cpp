// Message envelopes and attachment references from peers, and decrypted local
// message files, through their parsers: anything may come in, nothing may
// crash or throw. The local file's event reader must agree with the tree
// reader wherever it accepts a document, the chats read ahead of the
// messages must be the document's own, and the streamed writer must give the
// tree writer's bytes. Seeds in seeds/local_chats/ (deep and huge files).

#include <cstddef>
#include <cstdint>

#include "base/json/json.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_chat_reader.h"
#include "features/chats/data/local_chat_writer.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/media/attachment_ref.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString text = QString::fromUtf8(bytes);

  const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(text);
  // What was read writes back and reads again to the same envelope.
  const QString encoded = MessageEnvelopeCodec::encodeV1(envelope);
  if (MessageEnvelopeCodec::parse(encoded).body != envelope.body) __builtin_trap();
  MediaBody::kindFromText(envelope.body);
  MediaBody::extractMediaItems(envelope.body);
  MediaBody::extractVoiceMeta(envelope.body);
  MediaBody::extractVideoNotePath(envelope.body);

  if (const auto ref = AttachmentRef::parse(text)) {
    if (AttachmentRef::parse(ref->encode()).value().fileId != ref->fileId) __builtin_trap();
  }

  const auto ahead = LocalChatReader::parseChats(bytes);
  if (const auto document = LocalChatReader::parse(bytes)) {
    // Unless a repeated (or escaped) key makes the last list win.
    if (ahead && bytes.count("\"chats\"") == 1 && !bytes.contains('\\') && *ahead != document->chats)
      __builtin_trap();
    // Accepted: within the nesting limit, so the tree reader may walk it.
    const auto tree = parseJson(bytes);
    if (!tree || !tree->is_object()) __builtin_trap();
    const LocalChatDocument expected = LocalChatFile::documentFromJson(*tree);
    if (expected.chats != document->chats) __builtin_trap();
    if (expected.messages->toList() != document->messages->toList()) __builtin_trap();

    const QByteArray again = LocalChatFile::serialize(document->chats, document->messages->rows());
    QByteArray streamed;
    LocalChatWriter::serialize(
        document->chats, document->messages->rows(), [&](QByteArrayView piece) { streamed.append(piece); },
        4096);
    if (streamed != again) __builtin_trap();
    if (!LocalChatReader::parse(again)) __builtin_trap();
  }
  return 0;
}
