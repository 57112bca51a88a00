#include "ui/kit/tool_tip_hold.h"

namespace lumex {

void ToolTipHold::setButton(QQuickItem* button) {
  if (button == _button) return;
  for (const QMetaObject::Connection& connection : _connections) disconnect(connection);
  _connections.clear();
  _button = button;
  _held = false;
  if (_button) {
    const QMetaObject* meta = _button->metaObject();
    const auto watch = [&](const char* signal, const char* slot) {
      if (meta->indexOfSignal(QMetaObject::normalizedSignature(signal + 1)) >= 0)
        _connections << connect(_button, signal, this, slot);
    };
    watch(SIGNAL(pressedChanged()), SLOT(_onPressedChanged()));
    watch(SIGNAL(hoveredChanged()), SLOT(_onHoveredChanged()));
    watch(SIGNAL(clicked()), SLOT(_onClicked()));
  }
  emit buttonChanged();
  _update();
}

bool ToolTipHold::_hovered() const { return _button && _button->property("hovered").toBool(); }

// Held only while the pointer is over the button: a press from the keys
// with the pointer elsewhere leaves the next hover its tooltip.
void ToolTipHold::_onPressedChanged() {
  if (_hovered() && _button->property("pressed").toBool()) _held = true;
  _update();
}

void ToolTipHold::_onHoveredChanged() {
  if (!_hovered()) _held = false;
  _update();
}

// A click from the keyboard presses nothing.
void ToolTipHold::_onClicked() {
  if (_hovered()) _held = true;
  _update();
}

void ToolTipHold::_update() {
  const bool shown = _hovered() && !_held;
  if (shown == _shown) return;
  _shown = shown;
  emit shownChanged();
}

}  // namespace lumex
