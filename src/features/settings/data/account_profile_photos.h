#pragma once
// The profile photos kept on this computer: their files in the shared photo
// folder, the digests that tell duplicates apart, the server reference each
// uploaded one has, de-duplication and the clean-up of files no account
// lists any more. Which photo is the avatar is the profile's to say.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/containers/ordered_map.h"

namespace lumex {

class AccountSharedState;
class Clock;

class AccountProfilePhotos {
 public:
  // The avatar of a photo on this computer is "img:" + its path.
  static inline const QString avatarPrefix = QStringLiteral("img:");

  explicit AccountProfilePhotos(AccountSharedState& state);

  static QString normalizePath(const QString& path);
  // The normalised path an "img:" avatar names; empty for any other avatar.
  static QString pathOfAvatar(const QString& avatar);

  const QStringList& paths() const { return _paths; }
  const QHash<QString, QString>& digests() const { return _digests; }
  const OrderedMap<QString, QString>& remoteRefs() const { return _remoteRefs; }
  std::optional<QString> remoteRef(const QString& path) const { return _remoteRefs.value(path); }
  void setRemoteRef(const QString& path, const QString& ref) { _remoteRefs.insert(path, ref); }

  // "profile_photos" in the documents folder, created when missing.
  QString photosDir() const;
  bool isInsidePhotosDir(const QString& normalizedPath) const;

  void reset();
  // Reads the stored list, leaving out files that are gone, and hashes each
  // photo. False when no list is stored.
  QCoro::Task<bool> loadPaths();
  void loadRemoteRefs();
  void persistPaths();
  void persistRemoteRefs();

  QCoro::Task<std::optional<QString>> hashFile(QString path);
  QCoro::Task<std::optional<QString>> cachedDigest(QString path);
  // The listed photo with the same path or the same bytes.
  QCoro::Task<std::optional<QString>> findMatching(QString path);
  // A copy of the image in the photo folder; none when it cannot be read.
  QCoro::Task<std::optional<QString>> importFromSource(QString sourcePath);
  // The photo that stands for the source: a listed one with the same bytes,
  // else the source itself (copied into the folder when it is outside).
  QCoro::Task<std::optional<QString>> resolveStorage(QString sourcePath);
  // Drops photos whose bytes repeat an earlier one (their files too). Answers
  // the photo that now stands for `activePath` when that one was dropped.
  QCoro::Task<std::optional<QString>> dedupe(QString activePath);
  // Removes files of the folder that neither this list, `activePath`, nor any
  // other stored account lists.
  void cleanupOrphanFiles(const QString& activePath);
  void moveToFront(const QString& path);
  // Forgets the photo (its list entry, reference and digest); the file stays.
  void forget(const QString& normalizedPath);

 private:
  QStringList _listedByOtherScopes() const;

  AccountSharedState& _s;
  QStringList _paths;
  QHash<QString, QString> _digests;
  OrderedMap<QString, QString> _remoteRefs;
};

}  // namespace lumex
