/*
 * Turns plain chat state (flags, counts, times, ids) into the Russian texts and small layout
 * choices of a thread screen. The rules sit in static functions that keep no state, so calls may
 * come in any order. The const members either wrap those rules in types QML can pass and read, or
 * put a fixed prefix before a given text or time. The area names are a contract between two of
 * them: one produces the strings that the other looks up.
 */
#include "ui/thread/chat_thread_texts.h"

#include <algorithm>
#include <cmath>

#include "core/time/date_texts.h"
#include "ui/thread/chat_message_list_model.h"

namespace lumex {

ChatThreadTexts::ChatThreadTexts(QObject* parent) : QObject(parent) {}

bool ChatThreadTexts::isConfirmationCodes(const QString& title) {
  return title.trimmed() == QStringLiteral("Коды подтверждения");
}

QString ChatThreadTexts::peerPresenceLabel(const PeerPresenceInput& peer, const Clock& clock) {
  if (peer.confirmationCodes) return QStringLiteral("коды удаляются сами");
  if (peer.bot) return QStringLiteral("бот");
  if (peer.typing) return QStringLiteral("печатает…");
  if (peer.online) return QStringLiteral("в сети");
  // An absent and an invalid time both end here, so the dereference below has a valid value.
  if (!peer.lastSeen || !peer.lastSeen->isValid()) return QStringLiteral("не в сети");
  return QStringLiteral("был(а) ") + formatLastSeenAt(*peer.lastSeen, clock);
}

QString ChatThreadTexts::membersLabel(int count, bool channel) {
  if (count <= 0) return channel ? QStringLiteral("канал") : QStringLiteral("группа");
  const int lastTwo = count % 100;
  const int last = count % 10;
  // One, few, many.
  int form = 2;
  // 11 to 14 take the "many" form despite their last digit: 112 gives "участников", while 21 gives
  // form 0 and 22 form 1. The count is positive here, so neither remainder is negative.
  if (lastTwo < 11 || lastTwo > 14) {
    if (last == 1)
      form = 0;
    else if (last >= 2 && last <= 4)
      form = 1;
  }
  static const char* const members[] = {"участник", "участника", "участников"};
  static const char* const subscribers[] = {"подписчик", "подписчика", "подписчиков"};
  return QString::number(count) + QLatin1Char(' ') +
         QString::fromUtf8(channel ? subscribers[form] : members[form]);
}

ThreadBottomArea ChatThreadTexts::bottomArea(bool channel, bool mayPost, bool confirmationCodes) {
  // Tested first, so a channel without posting rights shows its own note even when the codes flag
  // is set.
  if (channel && !mayPost) return ThreadBottomArea::channelNote;
  if (confirmationCodes) return ThreadBottomArea::codesNote;
  return ThreadBottomArea::composer;
}

QString ChatThreadTexts::fmtClock(qint64 seconds) {
  // Without the clamp, a negative input would give negative minutes or seconds; it reads "00:00"
  // instead.
  seconds = std::max<qint64>(0, seconds);
  return QStringLiteral("%1:%2")
      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

int ChatThreadTexts::smilePickerHeight(qreal screenHeight) {
  // NaN would pass through the clamp and reach lround, so a non-finite height counts as 0 and
  // gives 200.
  const qreal share = std::isfinite(screenHeight) ? screenHeight * 0.32 : 0;
  // A height of 800 gives 256; 600 gives 192, raised to 200; 1000 gives 320, cut to 280.
  return int(std::lround(std::clamp<qreal>(share, 200, 280)));
}

QString ChatThreadTexts::presenceLabel(bool confirmationCodes, bool bot, bool typing, bool online,
                                       const QDateTime& lastSeen) const {
  // Filled by position: the order must match the fields of PeerPresenceInput, as swapped bools
  // would still compile.
  PeerPresenceInput peer{confirmationCodes, bot, typing, online, std::nullopt};
  if (lastSeen.isValid()) peer.lastSeen = lastSeen;
  return peerPresenceLabel(peer);
}

QString ChatThreadTexts::bottomAreaName(bool channel, bool mayPost, bool confirmationCodes) const {
  switch (bottomArea(channel, mayPost, confirmationCodes)) {
    case ThreadBottomArea::channelNote:
      return QStringLiteral("channelNote");
    case ThreadBottomArea::codesNote:
      return QStringLiteral("codesNote");
    case ThreadBottomArea::composer:
      break;
  }
  return QStringLiteral("composer");
}

// The names must match those bottomAreaName returns; "composer" or an unknown name gives an empty
// string.
QString ChatThreadTexts::bottomNote(const QString& area) const {
  if (area == QLatin1String("channelNote"))
    return QStringLiteral("В канале публиковать могут только администраторы");
  if (area == QLatin1String("codesNote")) return QStringLiteral("Коды удаляются сами");
  return {};
}

QString ChatThreadTexts::pinnedBanner(const QString& text) const {
  return QStringLiteral("Закрепленное сообщение: ") + text;
}

QString ChatThreadTexts::searchBannerText(int displayed, int held) {
  return QStringLiteral("Поиск: совпадений %1 из %2").arg(displayed).arg(held);
}

QString ChatThreadTexts::scheduledSendRow(const QDateTime& at) const {
  return QStringLiteral("Отправка ") + formatScheduleAt(at);
}

QString ChatThreadTexts::scheduledCountRow(int count) const {
  return QStringLiteral("Отложенные: %1").arg(count);
}

QString ChatThreadTexts::replyBanner(const QString& snippet) const {
  return QStringLiteral("Ответ: ") + snippet;
}

QString ChatThreadTexts::bubbleName(int contentKind, const QString& fileName, int mediaCount,
                                    const QString& text, const QString& pollQuestion) {
  using Kind = ChatMessageListModel::ContentKind;
  const auto named = [&](const char* fallback) {
    return fileName.isEmpty() ? QString::fromUtf8(fallback) : fileName;
  };
  // A value outside the listed kinds takes the default branch and is named by its text. The listed
  // kinds return before that, so a caption in `text` is not used for them.
  switch (Kind(contentKind)) {
    case Kind::Document:
      return named("Документ");
    case Kind::Voice:
      return QStringLiteral("Голосовое сообщение");
    case Kind::Audio:
      return named("Аудиофайл");
    case Kind::Video:
      return named("Видео");
    case Kind::VideoNote:
      return QStringLiteral("Видеосообщение");
    case Kind::PhotoAlbum:
      return QStringLiteral("Фото (%1)").arg(mediaCount);
    default:
      break;
  }
  if (!text.isEmpty()) return text;
  return pollQuestion.isEmpty() ? QStringLiteral("Сообщение") : pollQuestion;
}

}  // namespace lumex
