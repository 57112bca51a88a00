#pragma once
// Small JSON conversions the chat stores and the envelope share.

#include <QString>
#include <optional>

#include "base/json/json.h"

namespace lumex {

// The text, or JSON null when there is none.
Json optionalTextJson(const std::optional<QString>& text);
// A JSON number truncated toward zero and kept inside the 64-bit range;
// the value must be a number.
qint64 truncatedInteger(const Json& number);

}  // namespace lumex
