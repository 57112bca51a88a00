#pragma once
// The key id of a group or channel message, "sk:<chatId>:<userId>:<deviceId>:
// <distributionId>", and the counter text a message carries in its "iv".

#include <QString>
#include <QStringView>
#include <optional>

namespace lumex {

struct SenderKeyIdParts {
  QString chatId;
  QString userId;
  QString deviceId;
  qint64 distributionId = 1;  // at least 1

  bool operator==(const SenderKeyIdParts&) const = default;
};

class SenderKeyId {
 public:
  // Longest key id (after trimming) that receivers accept.
  static constexpr qsizetype maxLength = 128;

  static QString format(const QString& chatId, const QString& userId, const QString& deviceId,
                        qint64 distributionId);
  static QString format(const SenderKeyIdParts& parts);

  // Only the chat id may hold ":"; user and device ids are the two parts
  // before the distribution id. None for anything else; never throws.
  static std::optional<SenderKeyIdParts> parse(QStringView text);
};

// Standard base64 of the decimal text of the counter (0 gives "MA==").
QString encodeSenderKeyMessageCounter(qint64 counter);

// Reads the base64 form, or failing that the plain decimal text; throws
// StateError("invalid_sender_key_iv") when neither gives a counter of at
// least 0.
qint64 parseSenderKeyMessageCounter(QStringView text);

}  // namespace lumex
