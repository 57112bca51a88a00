#pragma once
// A signed-in session that can hold its readers of the active user id until
// released, so a test sees a screen while the service behind it waits.

#include <qcoro/qcorosignal.h>

#include <QObject>

#include "core/api/signed_in_session.h"

namespace lumex::test {

class GatedSession : public QObject, public SignedInSession {
  Q_OBJECT
 public:
  explicit GatedSession(SignedInSession& inner) : _inner(inner) {}

  void hold() { _held = true; }
  void release() {
    _held = false;
    emit released();
  }
  int userIdReads() const { return _userIdReads; }

  QCoro::Task<std::optional<QString>> readActiveUserId() override {
    ++_userIdReads;
    if (_held) {
      co_await qCoro(this, &GatedSession::released);
    }
    const std::optional<QString> id = co_await _inner.readActiveUserId();
    co_return id;
  }
  QCoro::Task<std::optional<QString>> readAccessToken() override {
    const std::optional<QString> token = co_await _inner.readAccessToken();
    co_return token;
  }
  QCoro::Task<std::optional<QString>> readDeviceId() override {
    const std::optional<QString> id = co_await _inner.readDeviceId();
    co_return id;
  }

 signals:
  void released();

 private:
  SignedInSession& _inner;
  bool _held = false;
  int _userIdReads = 0;
};

}  // namespace lumex::test
