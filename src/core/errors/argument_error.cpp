/*
 * Builds the prefixed exception text and keeps the bare message beside it.
 */
#include "core/errors/argument_error.h"

namespace lumex {

ArgumentError::ArgumentError(const QString& message)
    : std::invalid_argument(("Invalid argument(s): " + message).toStdString()), _message(message) {}

}  // namespace lumex
