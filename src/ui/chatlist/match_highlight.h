#pragma once
// Emphasis of a search query in a snippet: every occurrence, found case-
// insensitively from left to right without overlap, becomes its own run.

#include <QList>
#include <QString>

namespace lumex {

struct TextRun {
  QString text;
  bool emphasised = false;

  friend bool operator==(const TextRun&, const TextRun&) = default;
};

QList<TextRun> highlightRuns(const QString& snippet, const QString& trimmedQuery);
// The runs as rich text: plain runs escaped, emphasised runs bold on
// `background` (a "#rrggbb" colour name).
QString highlightHtml(const QList<TextRun>& runs, const QString& background);

}  // namespace lumex
