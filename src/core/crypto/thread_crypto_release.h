#pragma once
// Frees the calling thread's OpenSSL state (its random generators and error
// queue) when a pool job ends. Pool threads outlive their jobs, and at exit
// such a thread may still be ending while the process quits, its state
// neither freed nor reachable; a job that releases its own leaves nothing
// behind. The next job on the thread sets it up again.

#include <openssl/crypto.h>

namespace lumex {

class ThreadCryptoRelease {
 public:
  ThreadCryptoRelease() = default;
  ~ThreadCryptoRelease() { OPENSSL_thread_stop(); }
  ThreadCryptoRelease(const ThreadCryptoRelease&) = delete;
  ThreadCryptoRelease& operator=(const ThreadCryptoRelease&) = delete;
};

}  // namespace lumex
