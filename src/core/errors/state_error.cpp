/*
 * Gives both exceptions a prefixed text for what() and keeps the bare text for message().
 */
#include "core/errors/state_error.h"

namespace lumex {

StateError::StateError(const QString& message)
    : std::runtime_error(("Bad state: " + message).toStdString()), _message(message) {}

UnsupportedOperationError::UnsupportedOperationError(const QString& message)
    : std::runtime_error(("Unsupported operation: " + message).toStdString()), _message(message) {}

}  // namespace lumex
