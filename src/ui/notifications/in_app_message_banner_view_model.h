#pragma once
// The banner of a new message across the top of the window: one at a time,
// replaced by the next, gone after 5 s, on a swipe up or on a tap, which then
// opens the chat.

#include <QQmlEngine>
#include <QTimer>
#include <functional>

#include "base/text/foreign_text.h"

namespace lumex {

class InAppMessageBannerViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString body READ body NOTIFY changed)
  // Raised with every new banner, so the view replays its entrance.
  Q_PROPERTY(int serial READ serial NOTIFY changed)

 public:
  static constexpr int visibleMs = 5000;

  static InAppMessageBannerViewModel& instance();
  static InAppMessageBannerViewModel* create(QQmlEngine*, QJSEngine*);

  bool shown() const { return _shown; }
  // The sender's name and text: an override in them must not reverse what
  // follows.
  QString title() const { return ForeignText::contained(_title); }
  QString body() const { return ForeignText::contained(_body); }
  int serial() const { return _serial; }
  bool attached() const { return _layers > 0; }

  // Nothing without a window to show it in.
  void show(const QString& title, const QString& body, std::function<void()> onTap);
  Q_INVOKABLE void dismiss();
  Q_INVOKABLE void tap();
  Q_INVOKABLE void attach() { ++_layers; }
  Q_INVOKABLE void detach();
  // For tests: the time left is the timer's.
  bool timerActive() const { return _timer.isActive(); }

 signals:
  void changed();

 private:
  explicit InAppMessageBannerViewModel(QObject* parent = nullptr);

  bool _shown = false;
  QString _title;
  QString _body;
  int _serial = 0;
  int _layers = 0;
  std::function<void()> _onTap;
  QTimer _timer;
};

}  // namespace lumex
