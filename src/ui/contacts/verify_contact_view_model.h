#pragma once
// The contact verification screen: the safety number of a one-to-one chat
// with its QR code, the verification state, and the user's confirmation
// that the numbers match. The contact verification service computes the
// number and keeps the confirmation; this screen shows them.

#include <qcoro/qcorotask.h>

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/e2ee/contact_verification_service.h"
#include "platform/lifetime.h"

namespace lumex {

class VerifyContactViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString peerName READ peerName WRITE setPeerName NOTIFY peerChanged)
  Q_PROPERTY(QString peerUserId READ peerUserId WRITE setPeerUserId NOTIFY peerChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
  Q_PROPERTY(Body body READ body NOTIFY snapshotChanged)
  Q_PROPERTY(QString errorText READ errorText NOTIFY snapshotChanged)
  Q_PROPERTY(QStringList groups READ groups NOTIFY snapshotChanged)
  // The groups one a line, as the card shows them for selecting and copying.
  Q_PROPERTY(QString groupsText READ groupsText NOTIFY snapshotChanged)
  Q_PROPERTY(Status status READ status NOTIFY snapshotChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY snapshotChanged)
  Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY snapshotChanged)
  // The fixed colour of the status line; invalid for unverified, which takes
  // the theme's variant on-surface colour.
  Q_PROPERTY(QColor statusColor READ statusColor NOTIFY snapshotChanged)
  Q_PROPERTY(QString instruction READ instruction NOTIFY peerChanged)
  Q_PROPERTY(QString qrPayload READ qrPayload NOTIFY snapshotChanged)
  Q_PROPERTY(bool showConfirm READ showConfirm NOTIFY snapshotChanged)
  Q_PROPERTY(bool showKeyChangedWarning READ showKeyChangedWarning NOTIFY snapshotChanged)
  // The key-changed warning's colour.
  Q_PROPERTY(QColor warningColor READ warningColor CONSTANT)

 public:
  enum class Body { Loading, Unavailable, Error, Verification };
  Q_ENUM(Body)
  enum class Status { Unverified, Verified, KeyChanged };
  Q_ENUM(Status)

  static inline const QString verifiedSnack = QStringLiteral("Контакт подтверждён");
  // The confirmation could not be stored; the button stays for another try.
  static inline const QString confirmFailedText =
      QStringLiteral("Не удалось подтвердить контакт. Попробуйте ещё раз.");
  static inline const QColor verifiedColor{0x38, 0x8E, 0x3C};    // green 700
  static inline const QColor keyChangedColor{0xEF, 0x6C, 0x00};  // orange 800
  static inline const QColor orange900{0xE6, 0x51, 0x00};

  // Over the installed service.
  explicit VerifyContactViewModel(QObject* parent = nullptr);
  // Without a service every peer is "unavailable".
  explicit VerifyContactViewModel(ContactVerificationService* service, QObject* parent = nullptr);
  ~VerifyContactViewModel() override;

  QString peerName() const { return _peerName; }
  void setPeerName(const QString& name);
  QString peerUserId() const { return _peerUserId; }
  void setPeerUserId(const QString& userId);

  bool loading() const { return _loading; }
  bool saving() const { return _saving; }
  Body body() const;
  QString errorText() const;
  QStringList groups() const;
  QString groupsText() const { return groups().join(QLatin1Char('\n')); }
  Status status() const;
  QString statusText() const;
  QString statusIcon() const;
  QColor statusColor() const;
  QString instruction() const;
  QString qrPayload() const;
  bool showConfirm() const { return body() == Body::Verification && status() != Status::Verified; }
  bool showKeyChangedWarning() const {
    return body() == Body::Verification && status() == Status::KeyChanged;
  }
  static QColor warningColor() { return orange900; }
  const std::optional<ContactVerificationSnapshot>& snapshot() const { return _snapshot; }

  // "Обновить код" and "Повторить": computes again, unless a computation runs.
  Q_INVOKABLE void refresh();
  // The confirm button; no action while the confirmation is being stored.
  Q_INVOKABLE void confirm();

  QCoro::Task<> load();
  QCoro::Task<> markVerified();

  // Made by QML: the verification service of its engine.
  void classBegin() override;
  void componentComplete() override;

 signals:
  void peerChanged();
  void loadingChanged();
  void savingChanged();
  void snapshotChanged();
  // A short message for a snack bar.
  void snack(const QString& text);

 private:
  void _setLoading(bool loading);
  void _setSaving(bool saving);

  ContactVerificationService* _service;
  QString _peerName = QStringLiteral("Контакт");
  QString _peerUserId;
  std::optional<ContactVerificationSnapshot> _snapshot;
  bool _loading = true;
  bool _saving = false;
  Lifetime _lifetime;
};

}  // namespace lumex
