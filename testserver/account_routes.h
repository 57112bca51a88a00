#pragma once
// The signed-in account and other users: profile, app settings, e-mail
// change, user look-ups and avatars, blocks and contacts.

#include "testserver/server_core.h"

namespace lumex::testserver {

class AccountRoutes : public RouteGroup {
 public:
  explicit AccountRoutes(ServerCore& core);

 private:
  void announceProfile(const UserRecord& user, const QString& deviceId);
  HttpResponse me(HttpRequest& request);
  HttpResponse patchProfile(HttpRequest& request);
  HttpResponse patchSettings(HttpRequest& request);
  // 400 naming the first member that is not of the app settings' shape
  // (palette names, push and call settings, background reference).
  static void checkSettings(const Json& body);
  HttpResponse emailRequest(HttpRequest& request);
  HttpResponse emailConfirm(HttpRequest& request);
  HttpResponse userByPhone(HttpRequest& request);
  HttpResponse userById(HttpRequest& request);
  HttpResponse avatar(HttpRequest& request);
  HttpResponse blocks(HttpRequest& request);
  HttpResponse addBlock(HttpRequest& request);
  HttpResponse removeBlock(HttpRequest& request);
  HttpResponse importContacts(HttpRequest& request);
  HttpResponse lookupContacts(HttpRequest& request);
  HttpResponse contactBook(HttpRequest& request);

  // The "phones" member as a list of texts, at most `limit` long.
  static QStringList phoneList(const HttpRequest& request, int limit);
  // Another user's public fields; the phone only when the caller may see it.
  static Json publicUser(const UserRecord& user, bool withPhone);

  ServerCore& _core;
};

}  // namespace lumex::testserver
