#pragma once
// Encoding of values that are put into request addresses.

#include <QString>

namespace lumex {

// One path segment: everything but ASCII letters, digits and "-._~" is
// percent-encoded, so "/", "?", "#" and "+" in an id stay inside its segment.
QString encodePathSegment(const QString& value);

// One name or value of a query: like a path segment, but a space becomes "+"
// (the form encoding of a query).
QString encodeQueryComponent(const QString& value);

}  // namespace lumex
