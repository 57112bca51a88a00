#pragma once
// Decrypted texts must be well-formed UTF-8: a plaintext that is not is a
// failed decryption, never a text with replacement characters.

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace lumex {

// The text, or nullopt for malformed UTF-8 (overlong forms, encoded
// surrogates, truncated sequences). A leading byte-order mark is kept.
std::optional<QString> decodeStrictUtf8(QByteArrayView bytes);

}  // namespace lumex
