// The account's stored lists (devices, contacts, texts) as read back from the
// preferences file: anything may come in, nothing may crash or throw, and
// what was read writes back to something that reads again.
// Seeds: tests/fuzz/seeds/account_stored_lists (deeply nested and huge lists).

#include <cstddef>
#include <cstdint>

#include "features/settings/data/account_stored_lists.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QDateTime fallback = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);

  if (const auto texts = readStoredTexts(text)) {
    if (readStoredTexts(writeStoredTexts(*texts)) != texts) __builtin_trap();
  }
  if (const auto devices = readStoredDevices(text, fallback)) {
    const auto again = readStoredDevices(writeStoredDevices(*devices), fallback);
    if (!again || again->size() != devices->size()) __builtin_trap();
  }
  if (const auto contacts = readStoredContacts(text)) {
    const auto again = readStoredContacts(writeStoredContacts(*contacts));
    if (!again || again->size() != contacts->size()) __builtin_trap();
  }
  return 0;
}
