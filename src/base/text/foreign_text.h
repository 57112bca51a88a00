#pragma once
// Text that other people chose (names, device names, file names) shown
// inside the app's own texts. Their bidirectional controls are dropped, so a
// right-to-left override cannot turn "…gpj.exe" into "…exe.jpg" on screen;
// set inside a sentence, a name is wrapped in a first-strong isolate, so
// right-to-left letters in it cannot reorder the words around it. Texts for
// desktop notifications also lose their control characters (a NUL would cut
// the rest of the text, a BEL or an ESC means nothing there).

#include <QString>

namespace lumex {

struct ForeignText {
  static constexpr char16_t firstStrongIsolate = u'\u2068';
  static constexpr char16_t popDirectionalIsolate = u'\u2069';

  // True for the embedding, override, isolate and mark characters
  // (U+200E, U+200F, U+061C, U+202A..U+202E, U+2066..U+2069).
  static bool isBidiControl(char16_t c);
  // The text without those characters.
  static QString withoutBidiControls(const QString& text);
  // The text without bidi controls, wrapped in an isolate: for a name set
  // into a sentence. An empty text stays empty.
  static QString isolated(const QString& text);
  // Another person's text (a message, a name, a title) as a screen shows it.
  // A text without bidi controls comes back unchanged. One with them loses
  // its overrides (they draw letters against their own direction, so
  // "отчёт\u202Efdp.exe" would read "отчётexe.pdf") and every closer that
  // closes nothing it opened; what it leaves open is closed at its end, and
  // the whole is wrapped in a first-strong isolate, so nothing in it reaches
  // past it. Its marks, embeddings and isolates stay: right-to-left writing
  // uses them.
  static QString contained(const QString& text);
  // For a desktop notification: no bidi controls and no control characters
  // but line breaks and tabs (a carriage return becomes a line break).
  static QString forNotification(const QString& text);
  // A name another person gave a file, as a name to save it under here:
  // its last path segment, without control or bidi characters, at most 200
  // characters; "Файл" for nothing or dots alone.
  static QString safeFileName(const QString& name);
};

}  // namespace lumex
