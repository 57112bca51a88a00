#pragma once
// How the one round avatar view turns an avatar text into what it shows: a
// local image, an image from the server (with the bearer token only on the
// API server), or a placeholder with initials or a kind icon on a colour
// derived from the user.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace lumex {

enum class AvatarKind { person, group, channel };

struct AvatarChoice {
  enum class Mode { placeholder, localImage, network, reference };
  Mode mode = Mode::placeholder;
  // Local file path (localImage) or address (network).
  QString source;
  bool needsAuth = false;
};

class UserAvatar {
 public:
  UserAvatar() = delete;

  // "img:", "http://", "https://", "/" or an attachment reference.
  static bool hasPhoto(const QString& text);
  // A known decorative emoji, or a text without any letter or digit.
  static bool isDecorative(const QString& trimmed);
  // The ten placeholder colours picked by a 29-bit one-at-a-time hash.
  static quint32 colorHash(const QString& seed);
  static quint32 placeholderColor(const QString& seed);
  // The seed: the user id when given (even empty), else the name when
  // given, else the avatar text.
  static QString colorSeed(const std::optional<QString>& userId, const std::optional<QString>& name,
                           const QString& photo);
  static QString initialsOf(const std::optional<QString>& name);
  static QString initials(const std::optional<QString>& name, const QString& photo);
  static int graphemeCount(const QString& text);
  static AvatarKind resolvedKind(AvatarKind kind, const QString& photo);
  // Keeps http(s) addresses, joins "/" paths to the API base, drops the rest.
  static std::optional<QString> networkUrl(const std::optional<QString>& displayUrl,
                                           const QString& apiBaseUrl);
  static bool needsAuthHeader(const QString& url, const QString& apiBaseUrl);
  static bool canPreview(const QString& photo, const std::optional<QString>& name);
  // What to show. `fileExists` is asked only for "img:" paths.
  static AvatarChoice choose(const QString& photo, const std::optional<QString>& userId,
                             const QString& apiBaseUrl, bool (*fileExists)(const QString&) = nullptr);
  // The address a reference loader loads once the user id is settled; none
  // when there is none.
  static std::optional<QString> referenceUrl(const QString& photo, const std::optional<QString>& userId,
                                             const QString& apiBaseUrl);
};

}  // namespace lumex
