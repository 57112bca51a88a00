#pragma once
// A readable copy of an attachment, lasting while someone holds it. A
// decrypted working copy on disk is deleted once the last holder lets go;
// a file that was already on this computer (the user's own) has no hold.

#include <QString>
#include <functional>
#include <memory>

namespace lumex {

struct MediaCopy {
  QString path;
  // Shared by everyone who shows, plays or reads the copy; empty for a file
  // that is not the cache's to delete.
  std::shared_ptr<const void> hold;

  // The same copy: the same path.
  friend bool operator==(const MediaCopy& a, const MediaCopy& b) { return a.path == b.path; }

  // A hold that runs `release` once its last holder lets go.
  static std::shared_ptr<const void> holdRunning(std::function<void()> release) {
    struct Release {
      explicit Release(std::function<void()> release) : run(std::move(release)) {}
      Release(const Release&) = delete;
      Release& operator=(const Release&) = delete;
      ~Release() {
        if (run) run();
      }
      std::function<void()> run;
    };
    return std::make_shared<const Release>(std::move(release));
  }
};

}  // namespace lumex
