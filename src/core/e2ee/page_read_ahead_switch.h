#pragma once
// Whether fetched pages of pairwise messages are read ahead on workers
// (E2eeMessageCrypto::readPageAhead). Always on in the app; a benchmark
// turns it off to measure the usual path alone in the same program.

namespace lumex {

void setPageReadAheadEnabled(bool enabled);
bool pageReadAheadEnabled();

}  // namespace lumex
