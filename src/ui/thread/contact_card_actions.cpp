#include "ui/thread/contact_card_actions.h"

#include <QLoggingCategory>
#include <exception>

#include "core/ui/chat_error_messages.h"
#include "ui/kit/account_session.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"

namespace lumex {

namespace {

Q_LOGGING_CATEGORY(lcContactCard, "lumex.contactcard")

bool stillShown(const QPointer<QQuickItem>& card) { return card && card->isVisible() && card->window(); }

}  // namespace

ContactCardActions& ContactCardActions::instance() {
  static auto* actions = new ContactCardActions();  // lives for the process
  return *actions;
}

ContactCardActions* ContactCardActions::create(QQmlEngine*, QJSEngine*) {
  QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
  return &instance();
}

void ContactCardActions::addToContacts(QQuickItem* card, const QString& name, const QString& phone) {
  add(card, name, phone);
}

void ContactCardActions::openChat(QQuickItem* card, const QString& name, const QString& phone) {
  open(card, name, phone);
}

QCoro::Task<> ContactCardActions::add(QPointer<QQuickItem> card, QString name, QString phone) {
  std::optional<QString> error;
  AccountSession* account = ScreenContext::port(card.data(), &ScreenContext::account);
  if (!account) co_return;
  try {
    error = co_await account->addContact(name, phone);
  } catch (const std::exception& e) {
    // Only reachable without a signed-in account; the card has nothing to say.
    qCWarning(lcContactCard) << "adding a contact failed:" << e.what();
    co_return;
  }
  if (!stillShown(card)) co_return;
  UiNotifier::instance().showSnackBar(error.value_or(QStringLiteral("Контакт добавлен")));
}

QCoro::Task<> ContactCardActions::open(QPointer<QQuickItem> card, QString name, QString phone) {
  QString chatId;
  QString failure;
  AccountSession* account = ScreenContext::port(card.data(), &ScreenContext::account);
  if (!account) co_return;
  try {
    chatId = co_await account->openDirectChatForContact(name, phone);
  } catch (const std::exception& e) {
    failure = directChatErrorMessage(e);
  }
  if (!stillShown(card)) co_return;
  if (!failure.isEmpty()) {
    UiNotifier::instance().showSnackBar(failure);
    co_return;
  }
  OpenChat::open(chatId, name);
}

}  // namespace lumex
