/*
 * Answers questions with empty values or false, and fails each change with one shared message that
 * arrives through the returned task.
 */
#include "ui/conversations/standalone_group_settings_source.h"

#include "core/errors/state_error.h"

namespace lumex {

namespace {

const QString noServerText = QStringLiteral("Нет соединения с сервером");

}  // namespace

QCoro::Task<QStringList> StandaloneGroupSettingsSource::listGroupParticipants(QString) {
  co_return QStringList();
}

QCoro::Task<> StandaloneGroupSettingsSource::updateGroupSettings(QString, QString, bool, QString) {
  throw StateError(noServerText);
  // Never reached, but its presence makes the function a coroutine: the exception is stored in the
  // task and thrown where the caller awaits it, not at the call. The other changes below rely on
  // the same line.
  co_return;
}

QCoro::Task<> StandaloneGroupSettingsSource::addGroupParticipants(QString, QStringList) {
  throw StateError(noServerText);
  co_return;
}

QCoro::Task<> StandaloneGroupSettingsSource::removeGroupParticipant(QString, QString) {
  throw StateError(noServerText);
  co_return;
}

QCoro::Task<> StandaloneGroupSettingsSource::leaveGroup(QString) {
  throw StateError(noServerText);
  co_return;
}

QCoro::Task<bool> StandaloneGroupSettingsSource::inviteContactBySms(QString) { co_return false; }

QCoro::Task<bool> StandaloneGroupSettingsSource::simulateContactJoinedFromInvite(QString) { co_return false; }

QCoro::Task<std::optional<QString>> StandaloneGroupSettingsSource::readLastPhone() { co_return std::nullopt; }

}  // namespace lumex
