#pragma once
// The JSON lists the account keeps in the preferences (devices, contacts,
// texts): read tolerantly, since the preferences file is outside input, and
// written back in the same layout.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/settings/domain/contact_entry.h"
#include "features/settings/domain/device_session.h"

namespace lumex {

// None when the text is not a JSON array. Reading stops at the first element
// that cannot be read; the elements before it stay.
std::optional<QStringList> readStoredTexts(const QString& text);
// A device without "lastActive" (or with one that does not parse) was last
// active at `fallbackTime`.
std::optional<QList<DeviceSession>> readStoredDevices(const QString& text, const QDateTime& fallbackTime);
// Phones are put in normal form.
std::optional<QList<ContactEntry>> readStoredContacts(const QString& text);

QString writeStoredTexts(const QStringList& texts);
QString writeStoredDevices(const QList<DeviceSession>& devices);
QString writeStoredContacts(const QList<ContactEntry>& contacts);

}  // namespace lumex
