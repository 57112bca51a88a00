#pragma once
// The privacy policy's fixed text for its page.

#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

namespace lumex {

class PrivacyPolicyViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString heading READ heading CONSTANT)
  Q_PROPERTY(QString revisionDate READ revisionDate CONSTANT)
  // Maps with "title" and "body", in order.
  Q_PROPERTY(QVariantList sections READ sections CONSTANT)

 public:
  using QObject::QObject;
  QString heading() const;
  QString revisionDate() const;
  QVariantList sections() const;
};

}  // namespace lumex
