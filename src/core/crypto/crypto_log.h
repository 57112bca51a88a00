#pragma once
// The logging category of the crypto areas (core/crypto, core/e2ee). Nothing
// secret goes into a line: no key, plaintext or payload.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lumexCryptoLog)
