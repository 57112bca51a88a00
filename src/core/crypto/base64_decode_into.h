#pragma once
// Base64 decoding into a buffer that is reused, for text decoded piece by
// piece (a downloaded attachment): no fresh array per piece.

#include <QByteArray>
#include <string_view>

namespace lumex {

// As b64Decode (crypto_bytes.h) on the same text, into `out`, whose
// capacity is kept.
void b64DecodeInto(std::string_view text, QByteArray& out);

}  // namespace lumex
