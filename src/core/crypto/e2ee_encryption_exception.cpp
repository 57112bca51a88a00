/*
 * Stores the reason, then builds the what() text from it, which relies on _reason being declared
 * before _what.
 */
#include "core/crypto/e2ee_encryption_exception.h"

namespace lumex {

E2eeEncryptionException::E2eeEncryptionException(QString reason)
    : _reason(std::move(reason)), _what(textForm().toStdString()) {}

QString E2eeEncryptionException::textForm() const {
  return QStringLiteral("E2eeEncryptionException: ") + _reason;
}

}  // namespace lumex
