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
// The same into `out`, which has room for bytes.size() characters: the
// number of characters written, or none for malformed UTF-8.
std::optional<qsizetype> decodeStrictUtf8Into(QByteArrayView bytes, QChar* out);
// Whether decodeStrictUtf8 would read the bytes.
bool isStrictUtf8(QByteArrayView bytes);

}  // namespace lumex
