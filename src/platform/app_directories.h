#pragma once
// The application's documents, support and temporary folders.

#include <QString>

namespace lumex {

struct AppDirectories {
  QString documents;
  QString support;
  // A private 0700 folder of our own, never the shared temporary folder itself.
  QString temporary;

  // The standard locations of this user, created on first use.
  static AppDirectories standard();
  // Everything under one root folder (tests).
  static AppDirectories under(const QString& root);
  // Creates the folders (temporary with mode 0700); throws std::runtime_error.
  void ensureExist() const;
};

}  // namespace lumex
