#pragma once
// Encoding of values that are put into request addresses.

#include <QString>

namespace lumex {

// One path segment: everything but ASCII letters, digits and "-._~" is
// percent-encoded, so "/", "?", "#" and "+" in an id stay inside its segment.
QString encodePathSegment(const QString& value);

// An id (user, device, chat, message, call, story …) as one path segment.
// The empty id, "." and ".." fail with ArgumentError: the address layer would
// drop them as dot segments (or leave an empty one), and the request would
// reach another resource ("/v1/devices/.." is "/v1").
QString encodeIdSegment(const QString& id);

// One name or value of a query: like a path segment, but a space becomes "+"
// (the form encoding of a query).
QString encodeQueryComponent(const QString& value);

}  // namespace lumex
