#include "features/calls/webrtc/ice_servers.h"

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

}  // namespace lumex
