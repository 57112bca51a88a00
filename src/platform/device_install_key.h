#pragma once
// A key that survives reinstalling the app, sent at sign-in so the server can
// recognise the device. This platform has none.

#include <QString>
#include <optional>

namespace lumex {

class DeviceInstallKey {
 public:
  DeviceInstallKey() = delete;
  static std::optional<QString> read() { return std::nullopt; }
};

}  // namespace lumex
