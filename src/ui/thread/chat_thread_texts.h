#pragma once
// The fixed texts and small rules of the chat thread screen: the header's
// presence label, the read-only notes, the banners' texts, the recording
// clock and the smile picker's height.

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <optional>

#include "platform/clock.h"

namespace lumex {

// What the header knows of the other side of a chat.
struct PeerPresenceInput {
  bool confirmationCodes = false;
  bool bot = false;
  bool typing = false;
  bool online = false;
  std::optional<QDateTime> lastSeen;
};

// What sits at the bottom of the screen when nothing is being recorded.
enum class ThreadBottomArea { composer, channelNote, codesNote };

class ChatThreadTexts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit ChatThreadTexts(QObject* parent = nullptr);

  // The title (trimmed) names the chat of login codes.
  static bool isConfirmationCodes(const QString& title);
  // The first that applies: codes, bot, typing, online, never seen, last seen.
  static QString peerPresenceLabel(const PeerPresenceInput& peer, const Clock& clock = Clock::system());
  // A group's or channel's header line: "3 участника", "21 подписчик"; the
  // kind ("группа", "канал") while no member is known.
  static QString membersLabel(int count, bool channel);
  // "Поиск: совпадений 2 из 50": messages shown under the query of those held.
  static QString searchBannerText(int displayed, int held);
  static ThreadBottomArea bottomArea(bool channel, bool mayPost, bool confirmationCodes);
  // Whole minutes (not wrapped at 60), at least two digits, and seconds: "75:03".
  static QString fmtClock(qint64 seconds);
  // 32 % of the screen height, kept within 200..280.
  static int smilePickerHeight(qreal screenHeight);

  // The same rules for QML. An invalid `lastSeen` means none.
  Q_INVOKABLE bool confirmationCodes(const QString& title) const { return isConfirmationCodes(title); }
  Q_INVOKABLE QString presenceLabel(bool confirmationCodes, bool bot, bool typing, bool online,
                                    const QDateTime& lastSeen) const;
  // "composer", "channelNote" or "codesNote".
  Q_INVOKABLE QString bottomAreaName(bool channel, bool mayPost, bool confirmationCodes) const;
  Q_INVOKABLE QString bottomNote(const QString& area) const;
  Q_INVOKABLE QString clockText(int seconds) const { return fmtClock(seconds); }
  Q_INVOKABLE int pickerHeight(qreal screenHeight) const { return smilePickerHeight(screenHeight); }
  Q_INVOKABLE QString pinnedBanner(const QString& text) const;
  Q_INVOKABLE QString searchBanner(int displayed, int held) const {
    return searchBannerText(displayed, held);
  }
  Q_INVOKABLE QString scheduledSendRow(const QDateTime& at) const;
  Q_INVOKABLE QString scheduledCountRow(int count) const;
  Q_INVOKABLE QString replyBanner(const QString& snippet) const;
  // What a screen reader says for a bubble of a ChatMessageListModel.ContentKind
  // (the list model's bubbleName role).
  static QString bubbleName(int contentKind, const QString& fileName, int mediaCount, const QString& text,
                            const QString& pollQuestion);
};

}  // namespace lumex
