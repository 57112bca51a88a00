/*
 * Turns the server's JSON answers into the plain records that the typed endpoints return. Most
 * readers are lenient and replace missing members with defaults, while a nested object of the
 * wrong type raises ApiTypeError through objectMember. The chat list is the strict exception and
 * is taken whole or refused. Nothing here keeps state, so each call depends only on the answer it
 * is given.
 */
#include "core/api/korvo_api_results.h"

#include "core/api/api_exception.h"

namespace lumex {

Json objectMember(const Json& answer, std::string_view key) {
  const Json* value = member(answer, key);
  if (!value || value->is_null()) return Json::object();
  if (!value->is_object()) {
    throw ApiTypeError(
        QStringLiteral("\"%1\" is not an object").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
  }
  return *value;
}

namespace {

// "requiresAuth": true when absent or null, else it must be a flag.
bool requiresAuthOf(const Json& transfer) {
  const Json* value = member(transfer, "requiresAuth");
  // With no word from the server the transfer counts as needing authorization, which matches the
  // default in the result records.
  if (!value || value->is_null()) return true;
  if (!value->is_boolean()) throw ApiTypeError(QStringLiteral("\"requiresAuth\" is not a flag"));
  return value->get<bool>();
}

}  // namespace

AuthRequestCodeResult AuthRequestCodeResult::fromJson(const Json& answer) {
  // The values are matched to the fields by position, and four flags stand in a row, so a swap
  // here or in the struct would still compile.
  return AuthRequestCodeResult{isTrue(answer, "isRegistered"), isTrue(answer, "emailSent"),
                               isTrue(answer, "devicesNotified"), isTrue(answer, "emailRequired"),
                               textOr(answer, "emailMasked", QString())};
}

AuthVerifyResult AuthVerifyResult::fromJson(const Json& answer) {
  // A missing user or device becomes an empty object, so its fields end up with defaults, such as
  // an empty id, instead of raising an error.
  const Json user = objectMember(answer, "user");
  const Json device = objectMember(answer, "device");
  return AuthVerifyResult{isTrue(answer, "isNewUser"),
                          textOr(user, "id", QString()),
                          textOr(user, "displayName", QStringLiteral("Пользователь")),
                          textOr(user, "email", QString()).trimmed(),
                          textOr(answer, "accessToken", QString()),
                          textOr(answer, "refreshToken", QString()),
                          textOr(device, "id", QString())};
}

EmailChangeRequest EmailChangeRequest::fromJson(const Json& answer) {
  return EmailChangeRequest{textOr(answer, "emailMasked", QString()), isTrue(answer, "emailSent"),
                            isTrue(answer, "dialogSent")};
}

std::optional<ContactBookRemoteEntry> ContactBookRemoteEntry::fromJson(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const QString phone = textOr(row, "phone", QString());
  if (phone.isEmpty()) return std::nullopt;
  return ContactBookRemoteEntry{phone,
                                textOr(row, "name", phone),
                                isTrue(row, "isInApp"),
                                optionalText(row, "userId"),
                                optionalText(row, "displayName"),
                                optionalText(row, "avatarUrl")};
}

QList<Json> ServerChatList::fromJson(const Json& answer) {
  const Json* chats = member(answer, "chats");
  // A list that is present but empty passes and means that there are no chats.
  if (!chats || !chats->is_array())
    throw ApiTypeError(QStringLiteral("the chat list answer has no \"chats\" list"));
  QList<Json> list;
  list.reserve(qsizetype(chats->size()));
  for (const Json& chat : *chats) {
    const Json* id = member(chat, "id");
    const Json* type = member(chat, "type");
    // The type is checked before get_ref, which would throw the JSON library's own error on
    // anything but a text. A missing or null "type" is accepted.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        (type && !type->is_null() && !type->is_string()))
      throw ApiTypeError(QStringLiteral("the chat list answer holds an entry that is no chat"));
    list.append(chat);
  }
  return list;
}

ContactBookSnapshot ContactBookSnapshot::fromJson(const Json& answer) {
  ContactBookSnapshot book;
  // Any other source, or none at all, leaves the default value in place.
  if (textForm(answer, "source") == QLatin1String("first_device"))
    book.source = ContactBookSource::firstDevice;
  book.sourceDeviceName = optionalText(answer, "sourceDeviceName");
  if (const Json* rows = member(answer, "contacts"); rows && rows->is_array()) {
    for (const Json& row : *rows) {
      // Unusable rows are skipped and the rest of the book is kept: three rows, one without a
      // phone, give two contacts.
      if (auto entry = ContactBookRemoteEntry::fromJson(row)) book.contacts.append(std::move(*entry));
    }
  }
  return book;
}

PresignUploadResult PresignUploadResult::fromJson(const Json& answer) {
  const Json upload = objectMember(answer, "upload");
  return PresignUploadResult{textOr(answer, "fileId", QString()), textOr(upload, "url", QString()),
                             requiresAuthOf(upload)};
}

PresignDownloadResult PresignDownloadResult::fromJson(const Json& answer) {
  const Json download = objectMember(answer, "download");
  const Json file = objectMember(answer, "file");
  // If "download" is missing, the URL is empty and authorization counts as required; an unknown
  // file type falls back to plain bytes.
  return PresignDownloadResult{textOr(download, "url", QString()),
                               textOr(file, "mimeType", QStringLiteral("application/octet-stream")),
                               requiresAuthOf(download)};
}

}  // namespace lumex
