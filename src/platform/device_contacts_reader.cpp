/*
 * Both coroutines await nothing and return fixed answers: an empty list and true.
 */
#include "platform/device_contacts_reader.h"

namespace lumex {

QCoro::Task<QList<PhoneBookEntry>> DeviceContactsReader::readAll() { co_return QList<PhoneBookEntry>(); }

QCoro::Task<bool> DeviceContactsReader::ensurePermission() { co_return true; }

}  // namespace lumex
