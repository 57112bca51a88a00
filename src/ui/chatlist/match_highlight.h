#pragma once
// Emphasis of a search query in a snippet: every occurrence, found case-
// insensitively from left to right without overlap, becomes its own run.

#include <QList>
#include <QString>
#include <QVariantList>

namespace lumex {

struct TextRun {
  QString text;
  bool emphasised = false;

  friend bool operator==(const TextRun&, const TextRun&) = default;
};

QList<TextRun> highlightRuns(const QString& snippet, const QString& trimmedQuery);
// Where the emphasised runs lie in the snippet: start and length of each,
// one after another, as `MatchMarks` takes them.
QVariantList highlightRanges(const QList<TextRun>& runs);

}  // namespace lumex
