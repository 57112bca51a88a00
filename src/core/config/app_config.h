#pragma once
// The app's configuration, compiled in: nothing is read from files, the
// environment or the command line at run time.

#include <QString>

namespace lumex {

class AppConfig {
 public:
  AppConfig() = delete;

  // Scheme and host of the API server, no path; never empty.
  static QString apiBaseUrl();
  // The sign-in test code; empty in every build.
  static QString authTestCode();

  // True when the trimmed API base URL is not empty (always, here).
  static bool useRemoteApi();
  // True only when the trimmed test code is exactly five ASCII digits.
  static bool hasAuthTestCode();
};

}  // namespace lumex
