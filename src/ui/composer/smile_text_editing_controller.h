#pragma once
// The composer's text controller over a real TextArea: it keeps the text as
// typed, smile tokens included, while the field shows each known token as
// one inline picture. Every change, by the keyboard, the input method, the
// mouse or code, goes through the smile rules (whole-token delete, caret
// snapping) before it is stored. Offsets here are those of the text with its
// tokens; the field's own offsets count each picture as one character.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>

#include "features/common/widgets/smile_text_editing_rules.h"

class QTextDocument;
class QTextCursor;

namespace lumex {

class SmileTextEditingController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The TextArea (or TextEdit) whose document this controller drives.
  Q_PROPERTY(QQuickItem* textArea READ textArea WRITE setTextArea NOTIFY textAreaChanged)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(int selectionStart READ selectionStart NOTIFY selectionChanged)
  Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY selectionChanged)
  Q_PROPERTY(int cursorPosition READ cursorPosition NOTIFY selectionChanged)
  // The input method's text still being composed (not yet part of `text`).
  Q_PROPERTY(QString preeditText READ preeditText NOTIFY preeditChanged)
  // Line height as a multiple of the font's, for every paragraph of the field.
  Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY lineHeightChanged)

 public:
  // The character property that carries a picture's token in the document.
  static constexpr int tokenProperty = 0x100000 + 0x51;

  explicit SmileTextEditingController(QObject* parent = nullptr);
  ~SmileTextEditingController() override;

  QQuickItem* textArea() const { return _textArea; }
  void setTextArea(QQuickItem* item);

  const TextEditingValue& value() const { return _value; }
  // The value setter: stores `proposed` after the smile rules, or as given
  // while a change is being applied (a listener's own change).
  void setValue(const TextEditingValue& proposed);

  QString text() const { return _value.text; }
  // Sets the text with the caret at its end.
  void setText(const QString& text);
  Q_INVOKABLE void clear() { setText(QString()); }
  int selectionStart() const { return _value.isValid() ? _value.start() : -1; }
  int selectionEnd() const { return _value.isValid() ? _value.end() : -1; }
  int cursorPosition() const { return _value.extent; }
  Q_INVOKABLE void select(int base, int extent);
  QString preeditText() const;
  qreal lineHeight() const { return _lineHeight; }
  void setLineHeight(qreal lineHeight);

  // The field's offset for an offset of the text; one inside a picture's
  // token goes to the picture's start, or its end when `after`.
  int displayOffset(int textOffset, bool after = false) const;
  int textOffset(int displayOffset) const;

 signals:
  void textAreaChanged();
  void textChanged();
  void selectionChanged();
  void preeditChanged();
  void lineHeightChanged();
  // After every change of the value (text or selection).
  void valueChanged();
  // After a change of the text made in the field (typing, pasting, the input
  // method), not one set by code.
  void edited(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onFieldChanged();

 private:
  struct Shown;
  Shown readShown() const;
  TextEditingValue readFieldValue(const Shown& shown) const;
  void applyChange(const TextEditingValue& proposed, bool fromField);
  void store(const TextEditingValue& value, bool fromField);
  void writeToField(const TextEditingValue& value, bool joinUndo);
  void insertPieces(QTextCursor& cursor, const QString& text);
  void applyLineHeight();

  QPointer<QQuickItem> _textArea;
  QPointer<QTextDocument> _document;
  TextEditingValue _value = TextEditingValue::caretAt(QString(), 0);
  SmileTextEditingRules _rules;
  bool _applyingRules = false;
  // Our own writes to the field are not changes to react to.
  bool _writing = false;
  bool _forwardingPreedit = false;
  qreal _lineHeight = 1.0;
};

}  // namespace lumex
