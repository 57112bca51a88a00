#pragma once
// What a poll becomes before it is sent: the question and the options
// trimmed, blank options dropped, at most eight kept in order. A poll
// without a question or with fewer than two options is not sent at all.

#include <QString>
#include <QStringList>
#include <optional>

namespace lumex {

struct PollDraft {
  static constexpr qsizetype maxOptions = 8;

  QString question;
  QStringList options;

  // None when the poll may not be sent.
  static std::optional<PollDraft> from(const QString& question, const QStringList& options);

  friend bool operator==(const PollDraft&, const PollDraft&) = default;
};

}  // namespace lumex
