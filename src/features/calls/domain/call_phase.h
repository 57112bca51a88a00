#pragma once

namespace lumex {

// Where a call stands; a call is in progress unless idle or ended.
enum class CallPhase { idle, outgoing, incoming, connecting, active, ended };

}  // namespace lumex
