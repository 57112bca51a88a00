// The preferences file may be damaged or written by hand: loading any file
// never crashes, a file that loads keeps its values through a save, and a
// file that does not load is moved aside, never lost.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/json_file_preferences.h"

namespace {

bool sameValues(const lumex::Preferences& a, const lumex::Preferences& b) {
  if (a.keys() != b.keys()) return false;
  for (const QString& key : a.keys()) {
    if (a.getBool(key) != b.getBool(key) || a.getString(key) != b.getString(key) ||
        a.getStringList(key) != b.getStringList(key))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QTemporaryDir folder;
  if (!folder.isValid()) std::abort();
  const QString path = folder.filePath(QStringLiteral("preferences.json"));
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QDir(folder.path()).removeRecursively();
  QDir().mkpath(folder.path());
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::abort();
  }

  lumex::JsonFilePreferences loaded(path);
  if (!QFile::exists(path)) {
    // Refused: the file is kept aside byte for byte and the store is empty.
    if (!loaded.keys().isEmpty()) std::abort();
    const QDir dir(folder.path());
    for (const QString& name : dir.entryList(QDir::Files)) {
      QFile aside(dir.filePath(name));
      if (aside.open(QIODevice::ReadOnly) && aside.readAll() == bytes) return 0;
    }
    std::abort();
  }
  loaded.setBool(QStringLiteral("fuzz.written"), true);
  const lumex::JsonFilePreferences again(path);
  if (!sameValues(loaded, again)) std::abort();
  return 0;
}
