/*
 * Shows the blocked numbers as rows and changes the block list through the source. refresh()
 * rebuilds the rows from the source at the start and after a block or unblock, so single rows are
 * not edited in place. Blocking first offers the contacts not yet blocked in a second list, then
 * waits for the picked number.
 */
#include "ui/settings/blocked_contacts_view_model.h"

#include "ui/kit/screen_context.h"

namespace lumex {

BlockedContactsViewModel::BlockedContactsViewModel(QObject* parent) : QObject(parent) {}

void BlockedContactsViewModel::classBegin() {
  _source = ScreenContext::port(this, &ScreenContext::blockedContacts);
  refresh();
}

BlockedContactsViewModel::BlockedContactsViewModel(BlockedContactsSource* source, QObject* parent)
    : QObject(parent), _source(source) {
  refresh();
}

BlockedContactsViewModel::~BlockedContactsViewModel() { _lifetime.end(); }

void BlockedContactsViewModel::refresh() {
  QList<SettingsRow> rows;
  if (_source) {
    QStringList phones = _source->blockedPhones();
    std::sort(phones.begin(), phones.end());
    const QList<ContactEntry> contacts = _source->contacts();
    for (const QString& phone : std::as_const(phones)) {
      // The number stands in as the title when no contact matches. Numbers are compared as plain
      // text, so the same number written with spaces does not match.
      QString title = phone;
      for (const ContactEntry& contact : contacts) {
        if (contact.phone != phone) continue;
        title = contact.name;
        break;
      }
      rows.append({phone, title, phone, {}, {}, false});
    }
  }
  _rows.setRows(rows);
}

QCoro::Task<> BlockedContactsViewModel::unblockPhone(QString phone) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  co_await _source->unblockContact(phone);
  if (!alive) co_return;
  refresh();
}

QCoro::Task<> BlockedContactsViewModel::askBlock() {
  // A pick still pending keeps a second one from starting.
  if (!_source || _pickAnswer) co_return;
  const auto alive = _lifetime.guard();
  BlockedContactsSource* source = _source;
  const QStringList blocked = source->blockedPhones();
  QList<SettingsRow> candidates;
  for (const ContactEntry& contact : source->contacts()) {
    if (blocked.contains(contact.phone)) continue;
    candidates.append({contact.phone, contact.name, contact.phone, {}, {}, false});
  }
  if (candidates.isEmpty()) {
    emit snack(QStringLiteral("Все контакты уже заблокированы"));
    co_return;
  }
  // Filled before the question is asked, so the picker finds its list ready.
  _candidates.setRows(candidates);
  const std::function<void()> notify = [this] { emit pickChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_pickAnswer, notify, _lifetime.guard());
  // Without an answer, or with an empty one below, nothing is blocked and the rows stay as they
  // are.
  if (!alive || !answer) co_return;
  const QString phone = answer->toString();
  if (phone.isEmpty()) co_return;
  co_await source->blockContact(phone);
  if (!alive) co_return;
  refresh();
}

}  // namespace lumex
