#pragma once
// Reading the small JSON objects that payload texts hold. Stored texts come
// from the server, peers and old files, so reading never throws.

#include <QString>
#include <QStringView>
#include <optional>

#include "base/json/json.h"

namespace lumex {

// The text without its leading white space.
QStringView withoutLeadingBlanks(QStringView text);

// The JSON object a payload text holds: leading white space is dropped, the
// rest must begin with "{" and be exactly one JSON object. nullopt otherwise.
std::optional<Json> parsePayloadObject(QStringView text);

}  // namespace lumex
