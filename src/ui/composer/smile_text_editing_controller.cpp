/*
 * Keeps two views of one text in step: the held value, where a smile is its token's characters,
 * and the field's document, where it is one picture. A change from the field enters at
 * onFieldChanged and one from code at setValue; both go through applyChange, the smile rules and
 * store, which writes the corrected value back to the field before it announces anything. The
 * field is read into Shown, and writeToField edits just the stretch that differs. The flags
 * `_writing` and `_applyingRules` keep our own writes and listeners' nested changes from running
 * the rules again.
 */
#include "ui/composer/smile_text_editing_controller.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QQuickTextDocument>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include "features/common/widgets/smile_catalog.h"
#include "ui/composer/composer_smile_image_provider.h"

namespace lumex {

// What the field shows, one entry per character of its document: a plain
// character (a line break, of either kind, reads as "\n") or a picture's
// token; `starts` maps each field offset to an offset of the text.
struct SmileTextEditingController::Shown {
  QStringList pieces;
  // Once a document is read this has one entry more than `pieces`, the last being the text's
  // length. For "a", a five-character token and "b" it holds 0, 1, 6, 7.
  QList<int> starts;
  QString text;
};

namespace {

// The pieces the field should show for `text`: each known token one picture.
QStringList piecesOf(const QString& text) {
  QStringList pieces;
  pieces.reserve(text.size());
  int at = 0;
  auto it = SmileCatalog::tokenRegExp().globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    // An unknown token leaves `at` where it is, so its characters are later added one by one as
    // plain text.
    if (!SmileCatalog::find(match.captured(1))) continue;
    for (; at < match.capturedStart(0); ++at) pieces.append(text.at(at));
    pieces.append(match.captured(0));
    at = int(match.capturedEnd(0));
  }
  for (; at < text.size(); ++at) pieces.append(text.at(at));
  return pieces;
}

}  // namespace

SmileTextEditingController::SmileTextEditingController(QObject* parent) : QObject(parent) {}

SmileTextEditingController::~SmileTextEditingController() {
  if (_textArea) _textArea->removeEventFilter(this);
}

void SmileTextEditingController::setTextArea(QQuickItem* item) {
  if (item == _textArea) return;
  if (_textArea) {
    _textArea->removeEventFilter(this);
    disconnect(_textArea, nullptr, this, nullptr);
  }
  if (_document) disconnect(_document, nullptr, this, nullptr);
  _textArea = item;
  _document = nullptr;
  if (item) {
    // The item is known here only as a QQuickItem, so its document, signals and offsets are
    // reached by name. Without a text document `_document` stays null and the value is kept with
    // no field to write to.
    auto* quickDocument = item->property("textDocument").value<QQuickTextDocument*>();
    _document = quickDocument ? quickDocument->textDocument() : nullptr;
  }
  if (_document) {
    connect(_document, &QTextDocument::contentsChanged, this, &SmileTextEditingController::onFieldChanged);
    for (const char* signal :
         {SIGNAL(cursorPositionChanged()), SIGNAL(selectionStartChanged()), SIGNAL(selectionEndChanged())}) {
      connect(_textArea, signal, this, SLOT(onFieldChanged()));
    }
    connect(_textArea, SIGNAL(preeditTextChanged()), this, SIGNAL(preeditChanged()));
    _textArea->installEventFilter(this);
    // The field starts from what is already held here.
    writeToField(_value, false);
    applyLineHeight();
  }
  emit textAreaChanged();
}

void SmileTextEditingController::setLineHeight(qreal lineHeight) {
  if (qFuzzyCompare(lineHeight, _lineHeight)) return;
  _lineHeight = lineHeight;
  applyLineHeight();
  emit lineHeightChanged();
}

void SmileTextEditingController::applyLineHeight() {
  if (!_document) return;
  // New paragraphs take the format of the one they split from.
  _writing = true;
  QTextCursor cursor(_document);
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  // Qt takes a percentage here: 1.4 becomes 140. The merge changes the document, and `_writing`
  // keeps that from being read as typing.
  format.setLineHeight(_lineHeight * 100, QTextBlockFormat::ProportionalHeight);
  cursor.mergeBlockFormat(format);
  _writing = false;
}

QString SmileTextEditingController::preeditText() const {
  return _textArea ? _textArea->property("preeditText").toString() : QString();
}

SmileTextEditingController::Shown SmileTextEditingController::readShown() const {
  Shown shown;
  if (!_document) return shown;
  for (QTextBlock block = _document->begin(); block.isValid(); block = block.next()) {
    // The break between two blocks takes one position in the document but belongs to no fragment;
    // adding it here keeps piece indexes equal to field offsets.
    if (block != _document->begin()) shown.pieces.append(QStringLiteral("\n"));
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QString chars = fragment.text();
      const QTextCharFormat format = fragment.charFormat();
      const QString token = format.isImageFormat() ? format.stringProperty(tokenProperty) : QString();
      // Equal pictures side by side share one format and can arrive as a single fragment, so the
      // token is added once per placeholder character, not once per fragment.
      for (const QChar c : chars) {
        if (c == QChar::ObjectReplacementCharacter && !token.isEmpty()) {
          shown.pieces.append(token);
        } else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
          shown.pieces.append(QStringLiteral("\n"));
        } else {
          shown.pieces.append(c);
        }
      }
    }
  }
  shown.starts.reserve(shown.pieces.size() + 1);
  for (const QString& piece : std::as_const(shown.pieces)) {
    shown.starts.append(int(shown.text.size()));
    shown.text += piece;
  }
  shown.starts.append(int(shown.text.size()));
  return shown;
}

TextEditingValue SmileTextEditingController::readFieldValue(const Shown& shown) const {
  const int last = int(shown.starts.size()) - 1;
  auto toText = [&](int display) { return shown.starts.at(std::clamp(display, 0, last)); };
  const int caret = _textArea->property("cursorPosition").toInt();
  const int start = _textArea->property("selectionStart").toInt();
  const int end = _textArea->property("selectionEnd").toInt();
  // The field keeps its caret at one end of the selection; the other end is
  // where the selection began.
  const int anchor = start == end ? caret : (caret == end ? start : end);
  // With 2 to 5 selected and the caret at 2, the anchor is 5, so a backward selection stays
  // backward in the value.
  return {shown.text, toText(anchor), toText(caret)};
}

// Walks to the last field offset whose text start is not past `textOffset`. With starts 0, 1, 6,
// 7, text offset 3 lies inside the picture and gives 1, or 2 when `after`; text offset 6 gives 2
// either way.
int SmileTextEditingController::displayOffset(int textOffset, bool after) const {
  const Shown shown = readShown();
  int display = 0;
  while (display + 1 < shown.starts.size() && shown.starts.at(display + 1) <= textOffset) ++display;
  if (display < shown.pieces.size() && shown.starts.at(display) < textOffset && after) ++display;
  return display;
}

int SmileTextEditingController::textOffset(int displayOffset) const {
  const Shown shown = readShown();
  return shown.starts.at(std::clamp(displayOffset, 0, int(shown.starts.size()) - 1));
}

void SmileTextEditingController::onFieldChanged() {
  if (_writing || !_textArea || !_document) return;
  const Shown shown = readShown();
  const TextEditingValue proposed = readFieldValue(shown);
  // One keystroke can raise several of the connected signals; after the first is stored, the
  // others find an equal value and stop. The pieces are compared too, because a known token
  // standing in the field as plain characters reads as the same text but still has to become a
  // picture.
  if (proposed == _value && shown.pieces == piecesOf(proposed.text)) return;
  applyChange(proposed, true);
}

void SmileTextEditingController::setValue(const TextEditingValue& proposed) { applyChange(proposed, false); }

void SmileTextEditingController::applyChange(const TextEditingValue& proposed, bool fromField) {
  // A listener's own change while one is being applied is stored as given.
  if (_applyingRules) {
    store(proposed, fromField);
    return;
  }
  // Held through store as well as the rules, since store emits the signals whose listeners may set
  // the value again.
  _applyingRules = true;
  // Cleared however the change ends, a failure included.
  const auto done = qScopeGuard([this] { _applyingRules = false; });
  // `_value` is still the old one while the rules run, so they see both what was there and what is
  // proposed.
  store(_rules.apply(_value, proposed), fromField);
}

void SmileTextEditingController::setText(const QString& text) {
  setValue(TextEditingValue::caretAt(text, int(text.size())));
}

// The ends are clamped separately and their order is kept, so select(5, 2) asks for a selection
// made backward, with the caret at 2.
void SmileTextEditingController::select(int base, int extent) {
  const int length = int(_value.text.size());
  setValue({_value.text, std::clamp(base, 0, length), std::clamp(extent, 0, length)});
}

void SmileTextEditingController::store(const TextEditingValue& value, bool fromField) {
  // A change the user made in the field is one undo step with our correction.
  writeToField(value, fromField);
  // The new value is in place before the signals go out, so listeners read the current text; the
  // copy of the old one decides which signals are due.
  const TextEditingValue old = _value;
  _value = value;
  const bool textDiffers = old.text != value.text;
  const bool selectionDiffers = old.base != value.base || old.extent != value.extent;
  if (textDiffers) emit textChanged();
  if (selectionDiffers) emit selectionChanged();
  if (textDiffers || selectionDiffers) emit valueChanged();
  // A listener may have changed the text meanwhile: report what is there now.
  if (textDiffers && fromField) emit edited(_value.text);
}

void SmileTextEditingController::writeToField(const TextEditingValue& value, bool joinUndo) {
  if (!_textArea || !_document) return;
  // The edits and selection changes below raise the signals connected to onFieldChanged, which
  // would otherwise take a half-written field for the user's input.
  _writing = true;
  const Shown shown = readShown();
  const QStringList want = piecesOf(value.text);
  qsizetype prefix = 0;
  while (prefix < shown.pieces.size() && prefix < want.size() && shown.pieces.at(prefix) == want.at(prefix)) {
    ++prefix;
  }
  qsizetype suffix = 0;
  // The suffix may not reach into the prefix. Going from "aa" to "a", the prefix is 1 and the
  // suffix must stay 0, or the one remaining "a" would be counted twice.
  while (suffix < shown.pieces.size() - prefix && suffix < want.size() - prefix &&
         shown.pieces.at(shown.pieces.size() - 1 - suffix) == want.at(want.size() - 1 - suffix)) {
    ++suffix;
  }
  if (prefix != shown.pieces.size() || prefix != want.size()) {
    QTextCursor cursor(_document);
    if (joinUndo) {
      cursor.joinPreviousEditBlock();
    } else {
      cursor.beginEditBlock();
    }
    // Piece indexes serve directly as document positions. Going from "abc" to "axc", prefix and
    // suffix are both 1, so positions 1 to 2 are replaced and the rest keeps its content.
    cursor.setPosition(int(prefix));
    cursor.setPosition(int(shown.pieces.size() - suffix), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QString run;
    for (qsizetype i = prefix; i < want.size() - suffix; ++i) {
      const QString& piece = want.at(i);
      if (piece.size() == 1) {
        run += piece;
        continue;
      }
      // The plain text gathered so far goes in ahead of the picture. The empty format keeps it
      // from taking on a neighbouring picture's format and token.
      cursor.insertText(run, QTextCharFormat());
      run.clear();
      // The result is used unchecked: a piece longer than one character comes from a token
      // piecesOf has already found. This relies on a token being the id with one character at each
      // end.
      const SmileItem* item = SmileCatalog::find(piece.mid(1, piece.size() - 2));
      const QSizeF size = ComposerSmileImageProvider::logicalSize(*item);
      QTextImageFormat picture;
      picture.setName(ComposerSmileImageProvider::sourceFor(item->id).toString());
      picture.setWidth(size.width());
      picture.setHeight(size.height());
      picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
      // readShown gets the token back from this property; the document itself holds just a
      // placeholder character.
      picture.setProperty(tokenProperty, piece);
      cursor.insertImage(picture);
    }
    cursor.insertText(run, QTextCharFormat());
    cursor.endEditBlock();
  }
  // The selection, in the field's offsets; a range never cuts a picture.
  const bool collapsed = value.isCollapsed();
  const bool forward = value.base <= value.extent;
  // These offsets must be taken after the edit, as displayOffset reads the document afresh. The
  // lower end goes to a picture's start and the upper to its end, so a range within one token
  // selects the whole picture.
  const int base = std::max(0, displayOffset(value.base, collapsed ? false : !forward));
  const int extent = std::max(0, displayOffset(value.extent, collapsed ? false : forward));
  const int caret = _textArea->property("cursorPosition").toInt();
  const int start = _textArea->property("selectionStart").toInt();
  const int end = _textArea->property("selectionEnd").toInt();
  const bool fieldCollapsed = start == end;
  if (collapsed) {
    if (!fieldCollapsed || caret != extent) _textArea->setProperty("cursorPosition", extent);
  } else if (caret != extent || std::min(base, extent) != start || std::max(base, extent) != end) {
    // The caret lands on the second argument, so passing base and extent unsorted preserves the
    // direction.
    QMetaObject::invokeMethod(_textArea, "select", Q_ARG(int, base), Q_ARG(int, extent));
  }
  _writing = false;
}

bool SmileTextEditingController::eventFilter(QObject* watched, QEvent* event) {
  // An input method that gives no look for its composing text gets it
  // underlined, so the user sees what is still being composed; the pictures
  // around it are never part of it.
  if (watched == _textArea && event->type() == QEvent::InputMethod && !_forwardingPreedit) {
    auto* ime = static_cast<QInputMethodEvent*>(event);
    const QString preedit = ime->preeditString();
    bool styled = false;
    for (const QInputMethodEvent::Attribute& attribute : ime->attributes()) {
      if (attribute.type == QInputMethodEvent::TextFormat) styled = true;
    }
    if (!preedit.isEmpty() && !styled) {
      QList<QInputMethodEvent::Attribute> attributes = ime->attributes();
      QTextCharFormat underline;
      underline.setFontUnderline(true);
      attributes.append({QInputMethodEvent::TextFormat, 0, int(preedit.size()), underline});
      QInputMethodEvent styledEvent(preedit, attributes);
      // The constructor carries just the preedit and its attributes; without this the committed
      // text and the replaced range would be lost.
      styledEvent.setCommitString(ime->commitString(), ime->replacementStart(), ime->replacementLength());
      // The event sent below passes through this same filter, and the flag lets it go on to the
      // field.
      _forwardingPreedit = true;
      QCoreApplication::sendEvent(_textArea, &styledEvent);
      _forwardingPreedit = false;
      event->setAccepted(styledEvent.isAccepted());
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lumex
