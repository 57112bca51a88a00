#pragma once
// The rules behind the bubble parts' QML: delivery icons, call pill colours,
// reaction chip texts, the wallpaper's colours and the contact card's phone.

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>

namespace lumex {

class AccountSession;

class BubbleParts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QColor wallpaperTop READ wallpaperTop NOTIFY colorsChanged)
  Q_PROPERTY(QColor wallpaperBottom READ wallpaperBottom NOTIFY colorsChanged)
  // The account's chat background picture, "" for the default wallpaper.
  Q_PROPERTY(QString chatBackgroundPath READ chatBackgroundPath NOTIFY chatBackgroundChanged)

 public:
  // Over the account of `engine`'s screens.
  static BubbleParts* create(QQmlEngine* engine, QJSEngine*);

  QColor wallpaperTop() const;
  QColor wallpaperBottom() const;
  QString chatBackgroundPath() const;
  // {glyph: "clock" | "check" | "doubleCheck" | "doubleCheckBold", tooltip, color} of a status
  // name ("sending", "sent", "delivered", "read"); empty for anything else.
  Q_INVOKABLE QVariantMap deliveryIcon(const QString& status) const;
  // By call status name ("completed", "missed", …).
  Q_INVOKABLE QColor callStatusColor(const QString& status) const;
  // "👍 3".
  Q_INVOKABLE QString reactionLabel(const QString& emoji, int count) const;
  // The same of a chip: a ReactionChip, or a map with "emoji" and "count".
  Q_INVOKABLE QString chipLabel(const QVariant& chip) const;
  Q_INVOKABLE QString chipEmoji(const QVariant& chip) const;
  // "Кино  (2)" of a poll option: a PollOptionLine, or a map with "text" and "votes".
  Q_INVOKABLE QString pollOptionLabel(const QVariant& option) const;
  // How many options a poll's option list holds (none for what is not a list).
  Q_INVOKABLE int pollOptionCount(const QVariant& options) const;
  // The delivery icon's parts of a status name, one by one.
  Q_INVOKABLE QString deliveryGlyph(const QString& status) const;
  Q_INVOKABLE QString deliveryTooltip(const QString& status) const;
  Q_INVOKABLE QColor deliveryColor(const QString& status) const;
  // "HH:mm" in local time.
  Q_INVOKABLE QString timeText(const QDateTime& at) const;
  Q_INVOKABLE QString normalizedPhone(const QString& phone) const;
  // The chosen background as an image source; empty for none or blanks.
  Q_INVOKABLE QUrl wallpaperSource(const QString& path) const;

 signals:
  void colorsChanged();
  void chatBackgroundChanged();

 private:
  // Private, so QML makes it through create().
  explicit BubbleParts(AccountSession* account, QObject* parent = nullptr);

  QPointer<AccountSession> _account;
};

}  // namespace lumex
