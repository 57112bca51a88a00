// Message envelopes and attachment references from peers, and decrypted local
// message files, through their parsers: anything may come in, nothing may
// crash or throw.

#include <cstddef>
#include <cstdint>

#include "features/chats/data/local_chat_file.h"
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

  if (const auto document = LocalChatFile::parseDocument(bytes)) {
    const QByteArray again = LocalChatFile::serialize(document->chats, document->messages->rows());
    if (!LocalChatFile::parseDocument(again)) __builtin_trap();
  }
  return 0;
}
