// Server chats and messages through the merge rules: a chat map through the
// vault test, and two message forms (stored and server, split at the first
// NUL) through the choice between them, their reactions and their polls.
// Anything may come in; nothing may crash or throw, and the chosen form is
// always one of the two or a "[plain]" form.

#include <cstddef>
#include <cstdint>

#include "base/json/json.h"
#include "features/chats/sync/message_merge_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (const auto chat = parseJson(bytes)) {
    (void)MessageMergeRules::isVaultChat(*chat);
    if (const Json* reactions = member(*chat, "reactions")) {
      (void)MessageMergeRules::applyReactionsToStoredCiphertext(
          QStringLiteral("[plain]{\"v\":1,\"body\":\"x\"}"), parseApiReactions(*reactions));
    }
  }

  const qsizetype split = bytes.indexOf('\0');
  const QString stored = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
  const QString server = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));
  const QString chosen = MessageMergeRules::resolveMessageCiphertext(stored, server);
  if (chosen != stored && chosen != server && !chosen.startsWith(QStringLiteral("[plain]"))) __builtin_trap();
  const ParsedEnvelope mine = MessageEnvelopeCodec::parse(stored);
  const ParsedEnvelope theirs = MessageEnvelopeCodec::parse(server);
  (void)MessageMergeRules::mergePoll(mine.poll, theirs.poll);
  (void)MessageMergeRules::applyReactionsToStoredCiphertext(chosen, theirs.reactions);
  return 0;
}
