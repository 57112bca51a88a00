#include "core/crypto/e2ee_cipher_box.h"

#include <cmath>
#include <limits>

namespace lumex {

namespace {

void putText(Json& json, const char* key, const std::optional<QString>& value) {
  if (value) json[key] = value->toStdString();
}

// A JSON number as an integer with any fraction dropped; values beyond the
// 64-bit range are pinned to its ends rather than overflowing.
std::optional<qint64> truncatedNumber(const Json& value) {
  if (auto integer = integerValue(value)) return integer;
  if (value.is_number_unsigned()) return std::numeric_limits<qint64>::max();
  if (!value.is_number_float()) return std::nullopt;
  const double number = std::trunc(value.get<double>());
  if (std::isnan(number)) return std::nullopt;
  if (number >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (number <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(number);
}

std::optional<QString> textIfPresent(const Json& json, std::string_view key) {
  return optionalText(json, key);
}

}  // namespace

Json E2eeCipherBox::toJson() const {
  Json json = Json::object();
  putText(json, "ek", ek);
  putText(json, "ik", ik);
  putText(json, "isk", isk);
  putText(json, "sig", sig);
  if (spk) json["spk"] = *spk;
  if (opk) json["opk"] = *opk;
  putText(json, "sd", sd);
  json["n"] = n.toStdString();
  json["c"] = c.toStdString();
  json["m"] = m.toStdString();
  json["mc"] = mc;
  return json;
}

QString E2eeCipherBox::encode() const { return dumpJsonText(toJson()); }

std::optional<E2eeCipherBox> E2eeCipherBox::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  E2eeCipherBox box;
  const auto n = textIfPresent(json, "n");
  const auto c = textIfPresent(json, "c");
  const auto m = textIfPresent(json, "m");
  const Json* mc = member(json, "mc");
  if (!n || !c || !m || !mc) return std::nullopt;
  const auto counter = truncatedNumber(*mc);
  if (!counter) return std::nullopt;
  box.n = *n;
  box.c = *c;
  box.m = *m;
  box.mc = *counter;
  for (const auto& [key, field] : {std::pair{"spk", &box.spk}, std::pair{"opk", &box.opk}}) {
    const Json* value = member(json, key);
    if (!value || value->is_null()) continue;
    *field = integerValue(*value);
    if (!*field) return std::nullopt;
  }
  box.ek = textIfPresent(json, "ek");
  box.ik = textIfPresent(json, "ik");
  box.isk = textIfPresent(json, "isk");
  box.sig = textIfPresent(json, "sig");
  box.sd = textIfPresent(json, "sd");
  return box;
}

std::optional<E2eeCipherBox> E2eeCipherBox::decode(std::string_view text) {
  const auto json = parseJson(text);
  return json ? fromJson(*json) : std::nullopt;
}

std::optional<E2eeCipherBox> E2eeCipherBox::decode(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return decode(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

E2eeCipherBox E2eeCipherBox::copyWith(const QString& signature,
                                      const std::optional<QString>& signingKey) const {
  E2eeCipherBox copy = *this;
  copy.sig = signature;
  if (signingKey) copy.isk = signingKey;
  return copy;
}

}  // namespace lumex
