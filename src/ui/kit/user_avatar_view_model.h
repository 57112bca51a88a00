/*
 * Holds the raw inputs and a small result state, the image source and the failure flag, and
 * computes the rest when QML asks. Two signals divide the work: inputsChanged covers the inputs
 * and everything derived from them, shownChanged covers whether an image shows and which one. The
 * second can come again later without an input change, when a reference resolves or the view
 * reports a failed load.
 */
#pragma once
// The round avatar view's decisions for QML: placeholder or image, its
// source, initials, colours and sizes.

#include <qcoro/qcorotask.h>

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QVariant>
#include <memory>

#include "platform/lifetime.h"

namespace lumex {

class UserAvatarViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString photo READ photo WRITE setPhoto NOTIFY inputsChanged)
  // undefined when absent; an empty text is a given (empty) user id.
  Q_PROPERTY(QVariant userId READ userId WRITE setUserId NOTIFY inputsChanged)
  Q_PROPERTY(QVariant name READ name WRITE setName NOTIFY inputsChanged)
  Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY inputsChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY inputsChanged)
  Q_PROPERTY(QVariant fontSize READ fontSize WRITE setFontSize NOTIFY inputsChanged)
  Q_PROPERTY(bool showImage READ showImage NOTIFY shownChanged)
  Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY shownChanged)
  Q_PROPERTY(QString initials READ initials NOTIFY inputsChanged)
  Q_PROPERTY(QColor placeholderColor READ placeholderColor NOTIFY inputsChanged)
  Q_PROPERTY(double initialsSize READ initialsSize NOTIFY inputsChanged)
  Q_PROPERTY(double letterSpacing READ letterSpacing NOTIFY inputsChanged)
  Q_PROPERTY(QString iconName READ iconName NOTIFY inputsChanged)
  Q_PROPERTY(bool canPreview READ canPreview NOTIFY inputsChanged)

 public:
  explicit UserAvatarViewModel(QObject* parent = nullptr);
  ~UserAvatarViewModel() override;

  QString photo() const { return _photo; }
  void setPhoto(const QString& photo);
  QVariant userId() const { return _userId; }
  void setUserId(const QVariant& userId);
  QVariant name() const { return _name; }
  void setName(const QVariant& name);
  int kind() const { return _kind; }
  void setKind(int kind);
  double radius() const { return _radius; }
  void setRadius(double radius);
  QVariant fontSize() const { return _fontSize; }
  void setFontSize(const QVariant& fontSize);

  // An empty source means a placeholder was chosen or a reference is still being resolved.
  bool showImage() const { return !_failed && !_imageSource.isEmpty(); }
  QUrl imageSource() const { return _imageSource; }
  QString initials() const;
  QColor placeholderColor() const;
  double initialsSize() const;
  double letterSpacing() const;
  QString iconName() const;
  bool canPreview() const;

  // The image did not load after its retries: the placeholder stays.
  Q_INVOKABLE void markFailed();

 signals:
  void inputsChanged();
  void shownChanged();

 private:
  void _rebuild();
  // Takes its arguments by value, since the coroutine can outlive the caller's variables;
  // `generation` is the number current at its start.
  QCoro::Task<> _resolveReference(QString photo, std::optional<QString> userId, quint64 generation);
  std::optional<QString> _optUserId() const;
  std::optional<QString> _optName() const;

  QString _photo;
  // Kept as QVariant so QML reads back undefined when nothing was given.
  QVariant _userId;
  QVariant _name;
  // Follows the order of AvatarKind: 0 person, 1 group, 2 channel.
  int _kind = 0;
  double _radius = 20;
  // When set, replaces the size derived from the radius.
  QVariant _fontSize;
  QUrl _imageSource;
  // Set by a failed load or an unresolvable reference, and cleared by the next _rebuild.
  bool _failed = false;
  // Late results of earlier inputs are dropped.
  quint64 _generation = 0;
  Lifetime _lifetime;
};

}  // namespace lumex
