#pragma once
// This platform's own name, sent where the server expects the client's
// platform (default platform label), and this computer's name for the
// device list.

#include <QString>

namespace lumex {

inline const QString platformName = QStringLiteral("Linux");

// The name this device gets at sign-in, so a person with two computers can
// tell them apart: the computer's host name without control or bidi
// characters and at most 64 characters long, or the platform's name when
// the host has none.
QString thisDeviceName();
// The same rule over a given host name.
QString deviceNameFromHost(const QString& hostName);

}  // namespace lumex
