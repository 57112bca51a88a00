/*
 * Writes a box as JSON text and reads it back by two routes meant to agree. decode first tries
 * readFlat, which fills the box straight from the text; when that gives no answer, the text goes
 * through parseJson and fromJson. A nested optional links the two: an empty outer value means the
 * quick route cannot judge this text, an empty inner one means it found the text to be no box.
 */
#include "core/crypto/e2ee_cipher_box.h"

#include <cmath>
#include <limits>

#include "core/crypto/flat_json_object.h"

namespace lumex {

namespace {

void putText(Json& json, const char* key, const std::optional<QString>& value) {
  if (value) json[key] = value->toStdString();
}

// A JSON number as an integer with any fraction dropped; values beyond the
// 64-bit range are pinned to its ends rather than overflowing.
std::optional<qint64> truncatedNumber(const Json& value) {
  if (auto integer = integerValue(value)) return integer;
  // integerValue has already taken what fits, so an unsigned number still here is larger than a
  // qint64 holds, such as 9223372036854775808.
  if (value.is_number_unsigned()) return std::numeric_limits<qint64>::max();
  if (!value.is_number_float()) return std::nullopt;
  const double number = std::trunc(value.get<double>());
  if (std::isnan(number)) return std::nullopt;
  // The literal is 2^63, one above the qint64 maximum, which a double cannot hold exactly. Casting
  // a double that large is undefined, so both ends are settled before the cast: 1e300 gives the
  // maximum, while 3.9 has become 3 and is cast.
  if (number >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (number <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(number);
}

std::optional<QString> textIfPresent(const Json& json, std::string_view key) {
  return optionalText(json, key);
}

// A box in its usual shape, a flat object of strings and whole numbers, read
// without a tree: the box, or none when it is no box (a member missing). No
// answer for any other shape, and for a text member that is not a string or
// a repeated member: the general reader decides those.
template <typename Char>
std::optional<std::optional<E2eeCipherBox>> readFlat(std::basic_string_view<Char> text) {
  E2eeCipherBox box;
  enum : unsigned { seenN = 1, seenC = 2, seenM = 4, seenMc = 8, seenOther = 16 };
  unsigned seen = 0;
  // Optional members have a mask of their own, so their bits 1 to 64 can reuse the values of the
  // required ones.
  unsigned seenOptional = 0;
  auto take = [&](const flatjson::Member<Char>& member) {
    const auto name = member.name;
    auto once = [&](unsigned& mask, unsigned bit) {
      if (mask & bit) return false;
      mask |= bit;
      return true;
    };
    auto textInto = [&](QString& out, unsigned& mask, unsigned bit) {
      if (!member.isString || !once(mask, bit)) return false;
      out = flatjson::text(member);
      return true;
    };
    auto optionalTextInto = [&](std::optional<QString>& out, unsigned bit) {
      if (!member.isString || !once(seenOptional, bit)) return false;
      out = flatjson::text(member);
      return true;
    };
    auto integerInto = [&](std::optional<qint64>& out, unsigned bit) {
      if (member.isString || !once(seenOptional, bit)) return false;
      out = flatjson::wholeNumber(member);
      return true;
    };
    // Any other one-letter name leaves the switch, matches none of the longer names below and is
    // ignored.
    if (name.size() == 1) {
      switch (name.front()) {
        case Char('n'):
          return textInto(box.n, seen, seenN);
        case Char('c'):
          return textInto(box.c, seen, seenC);
        case Char('m'):
          return textInto(box.m, seen, seenM);
      }
    }
    if (flatjson::named(name, "mc")) {
      if (member.isString || !once(seen, seenMc)) return false;
      box.mc = flatjson::wholeNumber(member);
      return true;
    }
    if (flatjson::named(name, "ek")) return optionalTextInto(box.ek, 1);
    if (flatjson::named(name, "ik")) return optionalTextInto(box.ik, 2);
    if (flatjson::named(name, "isk")) return optionalTextInto(box.isk, 4);
    if (flatjson::named(name, "sig")) return optionalTextInto(box.sig, 8);
    if (flatjson::named(name, "sd")) return optionalTextInto(box.sd, 16);
    if (flatjson::named(name, "spk")) return integerInto(box.spk, 32);
    if (flatjson::named(name, "opk")) return integerInto(box.opk, 64);
    return true;  // a member a box does not use
  };
  if (!flatjson::read(text, take)) return std::nullopt;
  // With n, c and m but no mc, seen is 7 instead of 15. The typed empty optional fills the outer
  // one, so decode takes "no box" as final; std::nullopt here would send the text on to the
  // general reader.
  if ((seen & (seenN | seenC | seenM | seenMc)) != (seenN | seenC | seenM | seenMc))
    return std::optional<E2eeCipherBox>();
  return std::optional<E2eeCipherBox>(std::move(box));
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
    // A null id counts as absent. One that is present must be an integer: an spk of 2.5 refuses
    // the whole box, whereas an mc of 2.5 is read as 2.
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

std::optional<std::optional<E2eeCipherBox>> E2eeCipherBox::decodeFlat(QStringView text) {
  return readFlat(flatjson::view(text));
}

std::optional<E2eeCipherBox> E2eeCipherBox::decode(std::string_view text) {
  // Only the outer optional is tested, so an inner none is returned as it is, without a second
  // parse.
  if (auto flat = readFlat(text)) return std::move(*flat);
  return decodeParsed(text);
}

std::optional<E2eeCipherBox> E2eeCipherBox::decode(QStringView text) {
  if (auto flat = decodeFlat(text)) return std::move(*flat);
  // The bytes stay in a local because the view passed on does not own them.
  const QByteArray utf8 = text.toUtf8();
  return decodeParsed(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

std::optional<E2eeCipherBox> E2eeCipherBox::decodeParsed(std::string_view text) {
  const auto json = parseJson(text);
  return json ? fromJson(*json) : std::nullopt;
}

E2eeCipherBox E2eeCipherBox::copyWith(const QString& signature,
                                      const std::optional<QString>& signingKey) const {
  E2eeCipherBox copy = *this;
  copy.sig = signature;
  // Without a new signing key the copy keeps the isk it had, while sig is replaced even by an
  // empty text.
  if (signingKey) copy.isk = signingKey;
  return copy;
}

}  // namespace lumex
