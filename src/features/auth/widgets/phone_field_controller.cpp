#include "features/auth/widgets/phone_field_controller.h"

#include "core/phone/phone_number.h"
#include "features/auth/widgets/ru_phone_formatter.h"

namespace lumex {

PhoneFieldController::PhoneFieldController(QObject* parent)
    : QObject(parent), _text(RuPhoneFormatter::mask(QString())) {}

bool PhoneFieldController::isComplete() const { return RuPhoneFormatter::isComplete(_text); }

QString PhoneFieldController::normalizedPhone() const { return normalizePhone(_text); }

void PhoneFieldController::edit(const QString& newText) {
  const QString masked = RuPhoneFormatter::formatEditUpdate({_text, cursorPosition()}, {newText, 0}).text;
  // The view still shows what was typed even when the mask gives the old
  // text back (a deleted bracket), so it is told either way.
  _text = masked;
  emit textChanged();
}

QString PhoneFieldController::validate() const { return RuPhoneFormatter::validationError(_text); }

}  // namespace lumex
