/*
 * Defines the crypto areas' shared logging category, with debug messages off by default.
 */
#include "core/crypto/crypto_log.h"

Q_LOGGING_CATEGORY(lumexCryptoLog, "lumex.crypto", QtInfoMsg)
