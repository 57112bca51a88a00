#pragma once
// The sign-in phone field's text for the screen: always in the mask, caret at
// the end, starting at "+7".

#include <QObject>
#include <QString>

namespace lumex {

class PhoneFieldController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  Q_PROPERTY(int cursorPosition READ cursorPosition NOTIFY textChanged)
  Q_PROPERTY(bool complete READ isComplete NOTIFY textChanged)

 public:
  explicit PhoneFieldController(QObject* parent = nullptr);

  const QString& text() const { return _text; }
  int cursorPosition() const { return static_cast<int>(_text.size()); }
  bool isComplete() const;
  // The number as it is sent to the server and used as the block key.
  QString normalizedPhone() const;

  // Called with what the user typed or pasted; the field shows `text` after.
  Q_INVOKABLE void edit(const QString& newText);
  // "" when the field holds all ten digits, else the form's error text.
  Q_INVOKABLE QString validate() const;

 signals:
  void textChanged();

 private:
  QString _text;
};

}  // namespace lumex
