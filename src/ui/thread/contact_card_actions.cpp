/*
 * Starts each card action as a coroutine that nobody waits for: it asks the account session, then
 * checks the card again before showing a snack bar or going to the chat. An exception while adding
 * is only logged; one while opening becomes the snack bar's text.
 */
#include "ui/thread/contact_card_actions.h"

#include <exception>

#include "core/ui/chat_error_messages.h"
#include "platform/log.h"
#include "ui/kit/account_session.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/thread/thread_log.h"

namespace lumex {

namespace {

// The pointer turns null when the card is destroyed; hiding a parent also makes the card
// invisible.
bool stillShown(const QPointer<QQuickItem>& card) { return card && card->isVisible() && card->window(); }

}  // namespace

ContactCardActions& ContactCardActions::instance() {
  static auto* actions = new ContactCardActions();  // lives for the process
  return *actions;
}

ContactCardActions* ContactCardActions::create(QQmlEngine*, QJSEngine*) {
  // Otherwise the QML engine would own the singleton and delete it on teardown, leaving
  // `instance()` dangling.
  QJSEngine::setObjectOwnership(&instance(), QJSEngine::CppOwnership);
  return &instance();
}

void ContactCardActions::addToContacts(QQuickItem* card, const QString& name, const QString& phone) {
  fireAndForget(lumexUiThreadLog(), "add contact", add(card, name, phone));
}

void ContactCardActions::openChat(QQuickItem* card, const QString& name, const QString& phone) {
  fireAndForget(lumexUiThreadLog(), "open contact chat", open(card, name, phone));
}

// Parameters are held by value because the caller's references may be gone once the coroutine
// suspends.
QCoro::Task<> ContactCardActions::add(QPointer<QQuickItem> card, QString name, QString phone) {
  std::optional<QString> error;
  AccountSession* account = ScreenContext::port(card.data(), &ScreenContext::account);
  if (!account) co_return;
  try {
    error = co_await account->addContact(name, phone);
  } catch (const std::exception& e) {
    // Only reachable without a signed-in account; the card has nothing to say.
    qCWarning(lumexUiThreadLog) << "adding a contact failed:" << e.what();
    co_return;
  }
  if (!stillShown(card)) co_return;
  // No value means the contact was saved; a value is the error text to show.
  UiNotifier::showSnackBarFor(card.data(), error.value_or(QStringLiteral("Контакт добавлен")));
}

QCoro::Task<> ContactCardActions::open(QPointer<QQuickItem> card, QString name, QString phone) {
  QString chatId;
  QString failure;
  AccountSession* account = ScreenContext::port(card.data(), &ScreenContext::account);
  if (!account) co_return;
  try {
    chatId = co_await account->openDirectChatForContact(name, phone);
  } catch (const std::exception& e) {
    // Kept for later, so the card check below covers failure too.
    failure = directChatErrorMessage(e);
  }
  if (!stillShown(card)) co_return;
  if (!failure.isEmpty()) {
    UiNotifier::showSnackBarFor(card.data(), failure);
    co_return;
  }
  OpenChat::open(AppRouter::of(card.data()), chatId, name);
}

}  // namespace lumex
