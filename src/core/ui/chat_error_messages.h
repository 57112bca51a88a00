#pragma once
// Texts for the two chat actions whose failures have known codes: sending a
// message and opening a direct chat (also starting a call from a contact).

#include <QString>
#include <exception>

namespace lumex {

QString messageSendErrorMessage(const std::exception& error);
QString directChatErrorMessage(const std::exception& error);

}  // namespace lumex
