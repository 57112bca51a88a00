/*
 * Turns stored avatar values into addresses an image view can load. chatAvatarAddress gives a
 * server path for a chat's photo reference, and resolveAvatarDisplayUrl puts the API base in front
 * of such a path. The order of the tests matters, as the first matching form decides.
 */
#include "features/chats/media/avatar_display_url.h"

#include <QUrl>

#include "core/config/app_config.h"
#include "features/chats/media/attachment_ref.h"

namespace lumex {

namespace {

// The parts joined to the base begin with "/", so a slash left here would be doubled.
QString withoutTrailingSlashes(QString url) {
  while (url.endsWith(QLatin1Char('/'))) url.chop(1);
  return url;
}

}  // namespace

std::optional<QString> resolveAvatarDisplayUrl(const std::optional<QString>& avatar,
                                               const std::optional<QString>& userId,
                                               const QString& apiBaseUrl) {
  if (!avatar) return std::nullopt;
  const QString value = avatar->trimmed();
  if (value.isEmpty()) return std::nullopt;
  if (value.startsWith(QStringLiteral("img:")) || value.startsWith(QStringLiteral("http://")) ||
      value.startsWith(QStringLiteral("https://")))
    return value;
  if (value.startsWith(QLatin1Char('/'))) return withoutTrailingSlashes(apiBaseUrl) + value;
  // Percent-encoding keeps the id within one path segment: "a/b" becomes "a%2Fb". Without a user
  // id the reference itself is returned, trimmed.
  if (AttachmentRef::looksLikeFileRef(value) && userId && !userId->isEmpty())
    return withoutTrailingSlashes(apiBaseUrl) + QStringLiteral("/v1/auth/users/") +
           QString::fromLatin1(QUrl::toPercentEncoding(*userId)) + QStringLiteral("/avatar");
  return value;
}

std::optional<QString> resolveAvatarDisplayUrl(const std::optional<QString>& avatar,
                                               const std::optional<QString>& userId) {
  return resolveAvatarDisplayUrl(avatar, userId, AppConfig::apiBaseUrl());
}

QString chatAvatarAddress(const QString& chatId, const QString& avatarUrl) {
  const QString value = avatarUrl.trimmed();
  if (!AttachmentRef::looksLikeFileRef(value) || chatId.isEmpty()) return value;
  // Only the file id enters the address, not the key or name: chat "5" with "fileId:9|f:a.png"
  // gives "/v1/chats/5/avatar?v=9".
  return QStringLiteral("/v1/chats/") + QString::fromLatin1(QUrl::toPercentEncoding(chatId)) +
         QStringLiteral("/avatar?v=") +
         QString::fromLatin1(QUrl::toPercentEncoding(AttachmentRef::fileIdOnly(value)));
}

}  // namespace lumex
