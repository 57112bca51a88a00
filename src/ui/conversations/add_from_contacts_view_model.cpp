/*
 * Filters the source's contacts into rows for the list model and keeps the ticked phones in a set
 * apart from those rows. Changes of the search text or the ticks end in _rebuild, which makes the
 * rows anew and emits rowsChanged for both the list state and the selection. An invitation runs as
 * a coroutine whose sending part uses the source alone, so the dialog is touched only after its
 * lifetime guard is checked.
 */
#include "ui/conversations/add_from_contacts_view_model.h"

#include "core/ui/user_facing_error.h"
#include "ui/conversations/group_settings_source.h"
#include "ui/kit/ui_notifier.h"

namespace lumex {

namespace {

// Sends the invitation and, when it went, lets the contact join; carried on
// even when the screen has closed meanwhile. Whether it was sent.
QCoro::Task<bool> sendInvite(GroupSettingsSource& source, QString number) {
  // A false answer skips the join and the refresh; an exception passes to inviteBySms, which
  // reports it.
  const bool sent = co_await source.inviteContactBySms(number);
  if (!sent) co_return false;
  co_await source.simulateContactJoinedFromInvite(number);
  source.refreshInstalledContacts();
  co_return true;
}

}  // namespace

AddFromContactsViewModel::AddFromContactsViewModel(GroupSettingsSource& source, QStringList members,
                                                   QObject* parent)
    : QObject(parent), _source(source), _members(members.begin(), members.end()) {
  _rebuild();
}

AddFromContactsViewModel::~AddFromContactsViewModel() { _lifetime.end(); }

void AddFromContactsViewModel::setSearchText(const QString& text) {
  if (text == _searchText) return;
  _searchText = text;
  emit searchTextChanged();
  _rebuild();
}

QStringList AddFromContactsViewModel::selection() const {
  // In the order of the contacts; ticked contacts the search hides count too.
  QStringList phones;
  for (const ContactEntry& contact : _source.contacts()) {
    // The walk goes over the contacts, not the set, so a ticked phone that has left the contacts
    // is not returned, and two contacts sharing a phone give it once.
    if (_selected.contains(contact.phone) && !phones.contains(contact.phone)) phones.append(contact.phone);
  }
  return phones;
}

void AddFromContactsViewModel::toggle(const QString& phone) {
  const std::optional<ContactEntry> contact = _source.findContactByPhone(phone);
  if (!contact || !contact->isInApp || _members.contains(contact->phone)) return;
  // The key is the found contact's own phone rather than the argument, since _rebuild and
  // selection() look the set up by it.
  if (_selected.contains(contact->phone)) {
    _selected.remove(contact->phone);
  } else {
    _selected.insert(contact->phone);
  }
  _rebuild();
}

void AddFromContactsViewModel::invite(const QString& phone) { inviteBySms(phone); }

QCoro::Task<> AddFromContactsViewModel::inviteBySms(QString phone) {
  const auto alive = _lifetime.guard();
  GroupSettingsSource& source = _source;
  const QString number = phone;
  bool sent = false;
  try {
    sent = co_await sendInvite(source, number);
  } catch (const std::exception& error) {
    if (alive)
      UiNotifier::showSnackBarFor(this,
                                  userFacingError(error, QStringLiteral("Не удалось отправить приглашение")));
    co_return;
  }
  if (!alive || !sent) co_return;
  // Rereads the contacts so that the button text, chosen by inviteSentBySms, can change.
  _rebuild();
  UiNotifier::showSnackBarFor(this, QStringLiteral("SMS-приглашение отправлено: ") + number);
}

void AddFromContactsViewModel::refresh() {
  _source.refreshInstalledContacts();
  _rebuild();
}

void AddFromContactsViewModel::_rebuild() {
  // Typing "  Ann " gives the query "ann", which matches anywhere in the name or phone; blank text
  // lets every contact through.
  const QString query = _searchText.trimmed().toLower();
  QList<ContactPickRow> rows;
  for (const ContactEntry& contact : _source.contacts()) {
    if (!query.isEmpty() && !contact.name.toLower().contains(query) &&
        !contact.phone.toLower().contains(query))
      continue;
    ContactPickRow row;
    row.phone = contact.phone;
    row.name = contact.name;
    const bool member = _members.contains(contact.phone);
    row.selectable = contact.isInApp && !member;
    row.checked = _selected.contains(contact.phone);
    // Membership wins over app use: a member without the app gets the member badge and no
    // invitation button.
    if (member) {
      row.badge = memberBadge;
    } else {
      row.badge = contact.isInApp ? inAppBadge : notInAppBadge;
    }
    if (!contact.isInApp && !member) row.inviteText = contact.inviteSentBySms ? inviteAgainText : inviteText;
    rows.append(std::move(row));
  }
  _rows.setRows(std::move(rows));
  emit rowsChanged();
}

}  // namespace lumex
