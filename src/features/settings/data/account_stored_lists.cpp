/*
 * Turns the account's saved lists into JSON text and back. Each reader passes its text through one
 * shared array check, then builds entries in order until an element has the wrong type. The
 * writers produce the same keys the readers look up, so a key renamed on one side has to be
 * renamed on the other or the field is lost on the next load.
 */
#include "features/settings/data/account_stored_lists.h"

#include "base/json/json.h"
#include "core/phone/phone_number.h"
#include "core/time/date_texts.h"

namespace lumex {

namespace {

// Separates "nothing usable" from "an empty list": empty text, broken JSON and a JSON object give
// none, while "[]" gives an array without elements.
std::optional<Json> parseArray(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  auto parsed = parseJsonText(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return parsed;
}

// The conversion to UTC has to come before the literal "Z" is added: 12:30:00.005 at +03:00 is
// written as 09:30:00.005Z.
QString isoWithMillis(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

}  // namespace

std::optional<QStringList> readStoredTexts(const QString& text) {
  const auto array = parseArray(text);
  if (!array) return std::nullopt;
  QStringList out;
  for (const Json& element : *array) {
    // ["a", 5, "b"] gives just "a": the loop ends at the number and does not skip it.
    if (!element.is_string()) break;
    out.append(stringValue(element));
  }
  return out;
}

std::optional<QList<DeviceSession>> readStoredDevices(const QString& text, const QDateTime& fallbackTime) {
  const auto array = parseArray(text);
  if (!array) return std::nullopt;
  QList<DeviceSession> devices;
  for (const Json& element : *array) {
    if (!element.is_object()) break;
    DeviceSession device;
    device.id = textForm(element, "id");
    device.name = textForm(element, "name");
    device.platform = textForm(element, "platform");
    const auto lastActive = parseUtcIso(optionalText(element, "lastActive"));
    device.lastActive = lastActive ? *lastActive : fallbackTime;
    device.isCurrent = isTrue(element, "isCurrent");
    devices.append(device);
  }
  return devices;
}

std::optional<QList<ContactEntry>> readStoredContacts(const QString& text) {
  const auto array = parseArray(text);
  if (!array) return std::nullopt;
  QList<ContactEntry> contacts;
  for (const Json& element : *array) {
    if (!element.is_object()) break;
    ContactEntry contact;
    contact.name = textForm(element, "name");
    // The phone is normalised here and not in the writer, which stores it as it stands.
    contact.phone = normalizePhone(textForm(element, "phone"));
    contact.isInApp = isTrue(element, "isInApp");
    contact.inviteSentBySms = isTrue(element, "inviteSentBySms");
    contact.avatarUrl = optionalText(element, "avatarUrl");
    contact.userId = optionalText(element, "userId");
    contacts.append(contact);
  }
  return contacts;
}

QString writeStoredTexts(const QStringList& texts) {
  Json array = Json::array();
  for (const QString& text : texts) array.push_back(toJson(text));
  return dumpJsonText(array);
}

QString writeStoredDevices(const QList<DeviceSession>& devices) {
  Json array = Json::array();
  for (const DeviceSession& device : devices) {
    Json object = Json::object();
    object["id"] = toJson(device.id);
    object["name"] = toJson(device.name);
    object["platform"] = toJson(device.platform);
    object["lastActive"] = toJson(isoWithMillis(device.lastActive));
    object["isCurrent"] = device.isCurrent;
    array.push_back(std::move(object));
  }
  return dumpJsonText(array);
}

QString writeStoredContacts(const QList<ContactEntry>& contacts) {
  Json array = Json::array();
  for (const ContactEntry& contact : contacts) {
    Json object = Json::object();
    object["name"] = toJson(contact.name);
    object["phone"] = toJson(contact.phone);
    object["isInApp"] = contact.isInApp;
    object["inviteSentBySms"] = contact.inviteSentBySms;
    if (contact.avatarUrl) object["avatarUrl"] = toJson(*contact.avatarUrl);
    // An empty user id is left out just like an absent one, whereas an avatar that is present is
    // written even when empty.
    if (contact.userId && !contact.userId->isEmpty()) object["userId"] = toJson(*contact.userId);
    array.push_back(std::move(object));
  }
  return dumpJsonText(array);
}

}  // namespace lumex
