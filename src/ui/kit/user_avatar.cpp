/*
 * Decides what an avatar shows: a picture from disk or the network, a reference to load, or a
 * placeholder of initials on a colour. choose() sorts the photo text by its form and gives an
 * empty choice when it names no usable picture. For the placeholder, colorSeed() picks the text
 * that placeholderColor() hashes, and initials() tries the name before the photo text. hasPhoto()
 * and isDecorative() keep links and emoji from being read as letters.
 */
#include "ui/kit/user_avatar.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/avatar_display_url.h"

namespace lumex {

namespace {

constexpr quint32 kMask = 0x1FFFFFFF;
constexpr quint32 kColors[] = {0xFF0F766E, 0xFF1D4ED8, 0xFF6D28D9, 0xFFBE185D, 0xFFC2410C,
                               0xFF15803D, 0xFF0E7490, 0xFF4338CA, 0xFFB45309, 0xFF047857};

QString firstGrapheme(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  // An empty text has no next boundary (-1) and comes back as it is.
  return end <= 0 ? text : text.left(end);
}

QString firstGraphemes(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // A text with fewer graphemes than asked for is returned whole.
    if (next < 0) break;
    end = next;
  }
  return text.left(end);
}

bool startsWithLetterOrDigit(const QString& text) {
  if (text.isEmpty()) return false;
  // A letter outside the basic plane takes two units; the size check keeps at(1) in range when a
  // high surrogate stands alone.
  const char32_t first = text.at(0).isHighSurrogate() && text.size() > 1
                             ? QChar::surrogateToUcs4(text.at(0), text.at(1))
                             : text.at(0).unicode();
  return QChar::isLetterOrNumber(first);
}

bool fileExistsOnDisk(const QString& path) { return QFileInfo(path).isFile(); }

QString trimmedBase(const QString& apiBaseUrl) {
  QString base = apiBaseUrl;
  while (base.endsWith('/')) base.chop(1);
  return base;
}

}  // namespace

bool UserAvatar::hasPhoto(const QString& text) {
  const QString t = text.trimmed();
  return t.startsWith("img:") || t.startsWith("http://") || t.startsWith("https://") || t.startsWith('/') ||
         AttachmentRef::looksLikeFileRef(t);
}

// True when the text holds no letter or digit, so "🙂🙂" and an empty text are decorative but "A🙂"
// is not.
bool UserAvatar::isDecorative(const QString& trimmed) {
  static const QStringList known = {"🙂", "😊", "😀", "👤", "👥", "📢", "?"};
  if (known.contains(trimmed)) return true;
  for (auto it = trimmed.cbegin(); it != trimmed.cend(); ++it) {
    char32_t code = it->unicode();
    if (it->isHighSurrogate() && it + 1 != trimmed.cend() && (it + 1)->isLowSurrogate()) {
      code = QChar::surrogateToUcs4(*it, *(it + 1));
      // Skips the low half; the loop's own step then leaves the pair.
      ++it;
    }
    if (QChar::isLetterOrNumber(code)) return false;
  }
  return true;
}

// Mixes the UTF-16 units into a 29-bit hash. The masks before the left shifts keep the moved part
// within 29 bits too: 19 bits moved by 10, 26 by 3, 14 by 15. Changing a constant would give
// existing seeds other colours.
quint32 UserAvatar::colorHash(const QString& seed) {
  quint32 h = 0;
  for (QChar unit : seed) {
    h = (h + unit.unicode()) & kMask;
    h = (h + ((h & 0x7FFFF) << 10)) & kMask;
    h ^= h >> 6;
  }
  h = (h + ((h & 0x3FFFFFF) << 3)) & kMask;
  h ^= h >> 11;
  h = (h + ((h & 0x3FFF) << 15)) & kMask;
  return h;
}

quint32 UserAvatar::placeholderColor(const QString& seed) {
  // Blank seeds share the colour of "user"; other seeds are hashed untrimmed.
  const QString used = seed.trimmed().isEmpty() ? QStringLiteral("user") : seed;
  // The 10 must match the number of entries in kColors.
  return kColors[colorHash(used) % 10];
}

QString UserAvatar::colorSeed(const std::optional<QString>& userId, const std::optional<QString>& name,
                              const QString& photo) {
  if (userId) return *userId;
  if (name) return *name;
  return photo;
}

QString UserAvatar::initialsOf(const std::optional<QString>& name) {
  if (!name) return {};
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QStringList words = name->trimmed().split(blanks, Qt::SkipEmptyParts);
  QStringList kept;
  for (const QString& word : words) {
    // Words that open with a sign or emoji are dropped: "Ann (work) Lee" gives "AL".
    if (startsWithLetterOrDigit(firstGrapheme(word))) kept.append(word);
  }
  if (kept.isEmpty()) return {};
  if (kept.size() == 1) return firstGrapheme(kept[0]).toUpper();
  return firstGrapheme(kept[0]).toUpper() + firstGrapheme(kept[1]).toUpper();
}

QString UserAvatar::initials(const std::optional<QString>& name, const QString& photo) {
  const QString fromName = initialsOf(name);
  if (!fromName.isEmpty()) return fromName;
  const QString t = photo.trimmed();
  // Only plain text is left to serve as letters: "ab1" gives "AB".
  if (t.isEmpty() || isDecorative(t) || hasPhoto(t)) return {};
  return firstGraphemes(t, 2).toUpper();
}

// Counts what a reader sees as characters, so an emoji made of several code points is one; an
// empty text gives 0.
int UserAvatar::graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

AvatarKind UserAvatar::resolvedKind(AvatarKind kind, const QString& photo) {
  // An explicit channel or group stands; only the person kind is refined by the photo's emoji.
  if (kind != AvatarKind::person) return kind;
  const QString t = photo.trimmed();
  if (t == QStringLiteral("📢")) return AvatarKind::channel;
  if (t == QStringLiteral("👥")) return AvatarKind::group;
  return AvatarKind::person;
}

std::optional<QString> UserAvatar::networkUrl(const std::optional<QString>& displayUrl,
                                              const QString& apiBaseUrl) {
  if (!displayUrl) return std::nullopt;
  if (displayUrl->startsWith("http://") || displayUrl->startsWith("https://")) return displayUrl;
  // The base loses its trailing slashes first, so base and path meet at exactly one when the path
  // opens with one.
  if (displayUrl->startsWith('/')) return trimmedBase(apiBaseUrl) + *displayUrl;
  return std::nullopt;
}

bool UserAvatar::needsAuthHeader(const QString& url, const QString& apiBaseUrl) {
  // Every URL starts with an empty base, so that case is ruled out below and asks for no header.
  const QString base = trimmedBase(apiBaseUrl);
  // The base must end at a path boundary: "https://api.x" must not match
  // "https://api.x.evil".
  return !base.isEmpty() && url.startsWith(base) &&
         (url.size() == base.size() || url.at(base.size()) == '/' || url.at(base.size()) == '?');
}

bool UserAvatar::canPreview(const QString& photo, const std::optional<QString>& name) {
  const QString t = photo.trimmed();
  if (hasPhoto(t)) return true;
  return (name && !name->trimmed().isEmpty()) || !t.isEmpty();
}

AvatarChoice UserAvatar::choose(const QString& photo, const std::optional<QString>& userId,
                                const QString& apiBaseUrl, bool (*fileExists)(const QString&)) {
  const QString t = photo.trimmed();
  if (t.isEmpty() || isDecorative(t)) return {};
  if (t.startsWith("img:")) {
    const QString path = t.mid(4);
    // A null fileExists means the check on disk. When the file is missing the choice stays empty
    // and the network is not tried.
    if ((fileExists ? fileExists : &fileExistsOnDisk)(path))
      return {AvatarChoice::Mode::localImage, path, false};
    return {};
  }
  // The network comes before the reference: a file reference that already resolves to a URL is
  // loaded directly, and only an unresolved one is passed on as it is.
  const auto url = networkUrl(resolveAvatarDisplayUrl(t, userId, apiBaseUrl), apiBaseUrl);
  if (url) return {AvatarChoice::Mode::network, *url, needsAuthHeader(*url, apiBaseUrl)};
  if (AttachmentRef::looksLikeFileRef(t) || t.startsWith('/'))
    return {AvatarChoice::Mode::reference, t, false};
  return {};
}

std::optional<QString> UserAvatar::referenceUrl(const QString& photo, const std::optional<QString>& userId,
                                                const QString& apiBaseUrl) {
  // Resolves as choose() does but skips its emoji and local file cases; nullopt means there is
  // still no URL to load.
  return networkUrl(resolveAvatarDisplayUrl(photo.trimmed(), userId, apiBaseUrl), apiBaseUrl);
}

}  // namespace lumex
