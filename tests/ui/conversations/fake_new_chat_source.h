/*
 * Stands in for the contacts, bots and chat creation behind the new-chat screen, answering from
 * public fields that a test fills in. Each asynchronous request first adds a line to one call log,
 * so a test can check both what was asked and in which order. The four ways of opening or creating
 * a chat share one private path that logs, waits at an optional gate, then fails or returns the
 * set chat id. Contacts live in one list, which adding, checking and synchronising change and the
 * screen reads back.
 */
#pragma once
// The new-chat screen's source for tests: contacts, bots and permission as
// set, every call recorded, failures and holds on request.

#include <qcoro/qcorosignal.h>

#include <QStringList>
#include <exception>

#include "tests/ui/support/fake_shell_services.h"
#include "ui/conversations/new_chat_source.h"

namespace lumex::test {

class FakeNewChatSource : public NewChatSource {
 public:
  QList<ContactEntry> stored;
  // What a synchronisation leaves stored, when set.
  std::optional<QList<ContactEntry>> afterSync;
  bool permission = true;
  bool syncFails = false;
  QList<Json> bots;
  bool botsFail = false;
  // Opening and creating wait for it while it is closed.
  Gate* hold = nullptr;
  // Holds the very exception to throw, so a test chooses its type and text; null means success. It
  // affects only opening and creating chats.
  std::exception_ptr failure;
  QString chatId = QStringLiteral("chat-1");
  QStringList calls;
  // Numbers the server knows as the app's users.
  QStringList registered;

  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) override {
    // The log keeps the name as given while the list gets it trimmed: " Anna " is logged with its
    // spaces and stored as "Anna". A blank name is logged too, but refused and not stored.
    calls << QStringLiteral("add:") + name + QLatin1Char('|') + phone;
    std::optional<QString> refusal;
    if (name.trimmed().isEmpty()) {
      refusal = QStringLiteral("Введите имя");
    } else {
      ContactEntry entry;
      entry.name = name.trimmed();
      entry.phone = phone;
      stored << entry;
    }
    co_return refusal;
  }
  QCoro::Task<bool> checkContactRegistered(QString phone) override {
    calls << QStringLiteral("check:") + phone;
    const bool known = registered.contains(phone);
    for (ContactEntry& entry : stored) {
      // Marks every stored entry with this number, and only ever sets the flag: an unknown number
      // leaves an earlier mark in place.
      if (entry.phone == phone && known) entry.isInApp = true;
    }
    co_return known;
  }

  QList<ContactEntry> contacts() const override { return stored; }
  QCoro::Task<bool> ensureContactsPermission() override {
    calls << QStringLiteral("permission");
    co_return permission;
  }
  QCoro::Task<> syncPhoneBookContacts(bool force) override {
    calls << (force ? QStringLiteral("sync:force") : QStringLiteral("sync"));
    // Thrown after logging and before the list is touched, so a failed synchronisation is still
    // counted and the contacts stay as they were.
    if (syncFails) throw std::runtime_error("sync failed");
    if (afterSync) stored = *afterSync;
    co_return;
  }
  QCoro::Task<QList<Json>> listBots() override {
    calls << QStringLiteral("bots");
    if (botsFail) throw std::runtime_error("bots failed");
    QList<Json> out = bots;
    co_return out;
  }
  QCoro::Task<QString> openOrCreateDirectChat(QString title, QString phone) override {
    return opened(QStringLiteral("direct:") + title + QLatin1Char('|') + phone);
  }
  QCoro::Task<QString> openOrCreateDirectChatByUserId(QString title, QString userId) override {
    return opened(QStringLiteral("bot:") + title + QLatin1Char('|') + userId);
  }
  QCoro::Task<QString> createGroupChat(QString avatar, bool onlyAdminsAdd, QStringList phones,
                                       QString title) override {
    const QString policy = onlyAdminsAdd ? QStringLiteral("admins") : QStringLiteral("all");
    // A group "Team" without an avatar, open to admins only, with phones 1 and 2 is logged as
    // "group:Team||admins|1,2"; the empty avatar keeps its place.
    return opened(QStringLiteral("group:") +
                  QStringList{title, avatar, policy, phones.join(QLatin1Char(','))}.join('|'));
  }
  QCoro::Task<QString> createChannelChat(QString avatar, QString title) override {
    return opened(QStringLiteral("channel:") + title + QLatin1Char('|') + avatar);
  }

 private:
  // Records the call, waits while held, then answers the chat id or fails.
  QCoro::Task<QString> opened(QString call) {
    // Logged before the wait, so a test can see the request while the gate still holds it.
    calls << call;
    if (hold && !hold->open) co_await qCoro(hold, &Gate::released);
    // Looked at only after the gate opens, so a test may set the failure while the call is
    // waiting.
    if (failure) std::rethrow_exception(failure);
    QString id = chatId;
    co_return id;
  }
};

inline ContactEntry contact(const QString& name, const QString& phone, bool inApp = true) {
  ContactEntry entry;
  entry.name = name;
  entry.phone = phone;
  entry.isInApp = inApp;
  return entry;
}

}  // namespace lumex::test
