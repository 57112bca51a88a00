#pragma once
// ICE server lists for a call: the built-in public STUN servers and the
// clean-up of a list the server sent. An entry is a JSON object with "urls"
// (one string or a list of strings) and optional "username" and "credential".

#include "base/json/json.h"

namespace lumex {

// Three public STUN servers of two providers; no TURN server is built in.
Json defaultStunIceServers();

// Keeps, in order, the entries whose "urls" is a non-empty string (as is) or a
// list (its items' text forms without empty ones, even when none remain), and
// of each only "urls" and the non-empty text forms of "username" and
// "credential". Anything that is not a list gives an empty list.
Json normalizeIceServers(const Json& servers);

// True when a normalised list names at least one address and every one of
// them is on this machine (127.0.0.0/8, ::1, "localhost"): the server runs
// on loopback, and so do the calls it connects.
bool iceServersAreLocal(const Json& servers);

}  // namespace lumex
