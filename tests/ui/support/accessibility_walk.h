#pragma once
// What a person who uses the keyboard or assistive technology meets on a
// screen: the controls there, which of them say no name, and which of them
// Tab never reaches.

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <algorithm>

namespace lumex::test {

// Whether people act on `item`: a button, an editable text, an item in the
// Tab chain, or the item a mouse area or a tap handler sits in.
inline bool interactive(QQuickItem* item) {
  // A handler declared in a list sits in its content item; the list itself
  // carries the name and the role.
  if (QQuickItem* up = item->parentItem();
      up && up->inherits("QQuickFlickable") && up->property("contentItem").value<QQuickItem*>() == item)
    return false;
  if (item->inherits("QQuickAbstractButton") || item->activeFocusOnTab()) return true;
  if ((item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) &&
      !item->property("readOnly").toBool())
    return true;
  for (QQuickItem* child : item->childItems()) {
    if (child->inherits("QQuickMouseArea") && child->isEnabled() && child->isVisible()) return true;
  }
  for (QObject* child : item->children()) {
    if (child->inherits("QQuickTapHandler") && child->property("enabled").toBool()) return true;
  }
  return false;
}

// The item's class, its name and the names of the items it lies in.
inline QString describe(QQuickItem* item) {
  QString path = QString::fromLatin1(item->metaObject()->className()) + " '" + item->objectName() + "'";
  for (QQuickItem* up = item->parentItem(); up && path.size() < 400; up = up->parentItem()) {
    if (!up->objectName().isEmpty()) path += " in '" + up->objectName() + "'";
  }
  return path;
}

// Whether the item is drawn inside the window (a list's rows out of view
// and a scrolled page's hidden part are no controls a person sees).
inline bool onScreen(QQuickItem* item) {
  if (!item->window()) return false;
  const QRectF place = item->mapRectToScene(item->boundingRect());
  const QRectF window(QPointF(0, 0), item->window()->size());
  if (!place.intersects(window) || place.width() <= 0 || place.height() <= 0) return false;
  for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
    if (up->clip() && !up->mapRectToScene(up->boundingRect()).intersects(place)) return false;
  }
  return true;
}

// The visible, enabled controls under `root`, outermost first: a control's
// own parts (a field's text, a button's label) are not counted again.
inline void collectControls(QQuickItem* root, QList<QQuickItem*>& out) {
  if (!root->isVisible() || !root->isEnabled() || root->opacity() <= 0) return;
  if (interactive(root) && onScreen(root)) {
    out << root;
    return;
  }
  for (QQuickItem* child : root->childItems()) collectControls(child, out);
}

inline void collectNameless(QQuickItem* item, QStringList& out) {
  if (!item->isVisible() || !item->isEnabled()) return;
  if (interactive(item)) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
    const QAccessible::Role role = accessible ? accessible->role() : QAccessible::NoRole;
    // A name says something: an icon font's glyph alone is no name.
    const bool says = std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); });
    if (!says || role == QAccessible::NoRole || role == QAccessible::Client) out << describe(item);
  }
  for (QQuickItem* child : item->childItems()) collectNameless(child, out);
}

// Whether a person sees where the keyboard is when `item` has it: text
// fields show their caret, a list's row the list's highlight, every other
// control the window's focus ring around itself.
inline bool showsFocus(QQuickItem* item) {
  if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit") ||
      item->inherits("QQuickItemView"))
    return true;
  if (QQuickItem* content = item->parentItem();
      content && content->parentItem() && content->parentItem()->inherits("QQuickItemView")) {
    const auto* highlight = content->parentItem()->property("highlightItem").value<QQuickItem*>();
    if (highlight && highlight->isVisible()) return true;
  }
  for (QQuickItem* child : item->childItems()) {
    if (child->objectName() == QLatin1String("focusRing") && child->isVisible()) return true;
  }
  return false;
}

// Presses Tab until the focus comes back to where it began (or twice as
// many times as there are controls, and a few more): every item that held
// the focus on the way.
// `order` gets the items in the order they took it, `unmarked` those that
// showed no sign of it.
inline QSet<QQuickItem*> tabWalk(QQuickWindow* window, int controls, QStringList* order = nullptr,
                                 QStringList* unmarked = nullptr) {
  QSet<QQuickItem*> focused;
  QQuickItem* first = nullptr;
  for (int i = 0; i < 2 * controls + 8; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    QQuickItem* now = window->activeFocusItem();
    if (!now) continue;
    if (first == now) break;
    if (!first) first = now;
    focused.insert(now);
    if (order) *order << describe(now);
    if (unmarked && !showsFocus(now)) *unmarked << describe(now);
  }
  return focused;
}

// The controls of `controls` that no focused item stands for: neither the
// control itself nor one of its parts took the focus, nor a list it lies in
// (a list's rows are reached with the arrows once the list has the focus).
inline QStringList unreached(const QList<QQuickItem*>& controls, const QSet<QQuickItem*>& focused) {
  QStringList out;
  for (QQuickItem* control : controls) {
    bool reached = false;
    for (QQuickItem* item : focused) {
      if (item == control || control->isAncestorOf(item)) reached = true;
      if (item->inherits("QQuickItemView") && item->isAncestorOf(control)) reached = true;
    }
    if (!reached) out << describe(control);
  }
  return out;
}

}  // namespace lumex::test
