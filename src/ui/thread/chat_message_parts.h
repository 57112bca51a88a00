#pragma once
// The structured parts of a message row as typed values for QML: a poll with
// its options, a shared contact card, a call entry and the reaction chips.
// Built for one viewer, so "mine" and "voted" are already decided.

#include <QMetaType>
#include <QString>
#include <QVariantList>

#include "features/chats/domain/chat_message.h"

namespace lumex {

struct PollOptionLine {
  Q_GADGET
  Q_PROPERTY(QString text MEMBER text CONSTANT)
  Q_PROPERTY(int votes MEMBER votes CONSTANT)
  Q_PROPERTY(bool voted MEMBER voted CONSTANT)

 public:
  QString text;
  int votes = 0;
  bool voted = false;

  friend bool operator==(const PollOptionLine&, const PollOptionLine&) = default;
};

struct PollCard {
  Q_GADGET
  Q_PROPERTY(QString question MEMBER question CONSTANT)
  // PollOptionLine values in option order.
  Q_PROPERTY(QVariantList options READ optionValues CONSTANT)

 public:
  // Options past this many are not shown.
  static constexpr qsizetype maxShownOptions = 32;

  QString question;
  QList<PollOptionLine> options;

  QVariantList optionValues() const;
  static PollCard of(const ChatPoll& poll, const QString& viewerId);

  friend bool operator==(const PollCard&, const PollCard&) = default;
};

struct ContactCard {
  Q_GADGET
  Q_PROPERTY(QString phone MEMBER phone CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  // "" when the contact has no account, or no photo.
  Q_PROPERTY(QString userId MEMBER userId CONSTANT)
  Q_PROPERTY(QString avatar MEMBER avatar CONSTANT)

 public:
  QString phone;
  QString name;
  QString userId;
  QString avatar;

  static ContactCard of(const SharedContact& contact);

  friend bool operator==(const ContactCard&, const ContactCard&) = default;
};

struct CallEntry {
  Q_GADGET
  Q_PROPERTY(bool isOutgoing MEMBER isOutgoing CONSTANT)
  Q_PROPERTY(bool video MEMBER video CONSTANT)
  // "completed", "missed", "rejected", "cancelled", "busy" or "failed".
  Q_PROPERTY(QString status MEMBER status CONSTANT)
  Q_PROPERTY(qint64 durationSeconds MEMBER durationSeconds CONSTANT)

 public:
  bool isOutgoing = false;
  bool video = false;
  QString status;
  qint64 durationSeconds = 0;

  static CallEntry of(const CallRecord& call);

  friend bool operator==(const CallEntry&, const CallEntry&) = default;
};

struct ReactionChip {
  Q_GADGET
  Q_PROPERTY(QString emoji MEMBER emoji CONSTANT)
  Q_PROPERTY(int count MEMBER count CONSTANT)
  Q_PROPERTY(bool mine MEMBER mine CONSTANT)

 public:
  QString emoji;
  int count = 0;
  bool mine = false;

  // Chips in the reactions' own order, none for an emoji nobody chose.
  static QVariantList of(const ReactionMap& reactions, const QString& viewerId);

  friend bool operator==(const ReactionChip&, const ReactionChip&) = default;
};

}  // namespace lumex
