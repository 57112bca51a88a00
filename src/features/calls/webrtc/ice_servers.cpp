#include "features/calls/webrtc/ice_servers.h"

#include <QString>
#include <QStringList>

namespace lumex {

Json defaultStunIceServers() {
  Json servers = Json::array();
  for (const char* url :
       {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302", "stun:stun.cloudflare.com:3478"})
    servers.push_back(Json{{"urls", url}});
  return servers;
}

Json normalizeIceServers(const Json& servers) {
  Json result = Json::array();
  if (!servers.is_array()) return result;
  for (const Json& entry : servers) {
    const Json* urls = member(entry, "urls");
    if (!urls) continue;
    Json out = Json::object();
    if (urls->is_string() && !urls->get<std::string>().empty()) {
      out["urls"] = *urls;
    } else if (urls->is_array()) {
      Json list = Json::array();
      for (const Json& item : *urls) {
        const QString text = textForm(item);
        if (!text.isEmpty()) list.push_back(text.toStdString());
      }
      out["urls"] = std::move(list);
    } else {
      continue;
    }
    for (const char* key : {"username", "credential"}) {
      const Json* value = member(entry, key);
      if (!value) continue;
      const QString text = textForm(*value);
      if (!text.isEmpty()) out[key] = text.toStdString();
    }
    result.push_back(std::move(out));
  }
  return result;
}

namespace {

// The host of "stun:host:port", "turn://user:secret@host:port?transport=udp"
// and their bracketed IPv6 forms.
QString iceUrlHost(QString url) {
  const qsizetype scheme = url.indexOf(QLatin1Char(':'));
  if (scheme < 0) return {};
  url = url.mid(scheme + 1);
  if (url.startsWith(QStringLiteral("//"))) url = url.mid(2);
  url = url.section(QLatin1Char('?'), 0, 0);
  url = url.section(QLatin1Char('@'), -1);
  if (url.startsWith(QLatin1Char('['))) return url.mid(1).section(QLatin1Char(']'), 0, 0);
  // A bare IPv6 address has more than one colon and no port to strip.
  if (url.count(QLatin1Char(':')) == 1) url = url.section(QLatin1Char(':'), 0, 0);
  return url;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || host == QStringLiteral("::1"))
    return true;
  const QStringList parts = host.split(QLatin1Char('.'));
  if (parts.size() != 4 || parts.first() != QStringLiteral("127")) return false;
  for (const QString& part : parts) {
    bool number = false;
    const int value = part.toInt(&number);
    if (!number || value < 0 || value > 255) return false;
  }
  return true;
}

}  // namespace

bool iceServersAreLocal(const Json& servers) {
  bool any = false;
  if (!servers.is_array()) return false;
  for (const Json& entry : servers) {
    const Json* urls = member(entry, "urls");
    QStringList list;
    if (urls && urls->is_string()) list.append(textForm(*urls));
    if (urls && urls->is_array())
      for (const Json& item : *urls) list.append(textForm(item));
    for (const QString& url : list) {
      const QString host = iceUrlHost(url.trimmed());
      if (host.isEmpty()) continue;
      if (!isLoopbackHost(host)) return false;
      any = true;
    }
  }
  return any;
}

}  // namespace lumex
