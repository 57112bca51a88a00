// Server messages as the merge reads their read and delivery state and their
// reactions: any JSON may come in; nothing may throw or crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/chats/domain/message_envelope.h"
#include "features/chats/domain/server_message_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumex;
  const auto message = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  (void)serverReadTimeOf(*message, QStringLiteral("a"));
  (void)serverDeliveryOfOwnMessage(*message, QStringLiteral("a"), QStringLiteral("b"));
  (void)serverDeliveryOfOwnMessage(*message, QStringLiteral("a"), std::nullopt);
  (void)serverDeliveredTo(*message, QStringLiteral("a"));
  if (const Json* reactions = member(*message, "reactions")) {
    const ReactionMap parsed = parseApiReactions(*reactions);
    (void)sameMessageReactions(parsed, parsed);
  }
  return 0;
}
