/*
 * Turns JSON text into Json trees and back, and reads values out of those trees without throwing
 * on a missing member or a wrong type. The parse overloads all end in the string_view one, where
 * the library's reader sends events to BoundedDomBuilder, which fills a tree and can stop the
 * reading by answering false. The keyed readers go through member() and then hand what they find
 * to the reader for a single value. The text form is for plain display and loose number reading,
 * not for parsing again: strings in it are neither quoted nor escaped.
 */
#include "base/json/json.h"

#include <QStringList>
#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/json/json_limits.h"

namespace lumex {

// The -1 asks for one line without indentation, and false leaves non-ASCII characters unescaped.
std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

QByteArray dumpJsonBytes(const Json& value) {
  const std::string text = dumpJson(value);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString dumpJsonText(const Json& value) { return QString::fromStdString(dumpJson(value)); }

namespace {

// Builds the value from the reader's events as the library's own builder
// does, with two bounds for hostile input: nesting stops at maxJsonDepth, and
// a large object finds a repeated key through an index instead of scanning
// every earlier key (the ordered map looks keys up one by one). A repeated
// key keeps its first place and takes the last value, as before.
class BoundedDomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Keeps a reference, so the root must outlive the builder. After a refused parse the root may
  // hold a half-built tree.
  explicit BoundedDomBuilder(Json& root) : _root(root) {}

  // The reader stops at the first event that returns false. place() never returns null, so a
  // scalar never stops it; only too deep nesting or a syntax error does.
  bool null() { return place(nullptr) != nullptr; }
  bool boolean(bool value) { return place(value) != nullptr; }
  bool number_integer(number_integer_t value) { return place(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return place(value) != nullptr; }
  bool number_float(number_float_t value, const string_t& /*text*/) { return place(value) != nullptr; }
  // The reader lets its string buffer be moved from, which saves a copy of each string.
  bool string(string_t& value) { return place(std::move(value)) != nullptr; }
  bool binary(binary_t& value) { return place(std::move(value)) != nullptr; }
  bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
  bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Leaves _element pointing at the slot for the value that comes next. Both paths create a
  // missing key with null and reuse the slot of a repeated one, so {"a":1,"b":2,"a":3} ends as
  // a=3, b=2.
  bool key(string_t& name) {
    Level& level = _open.back();
    auto& object = level.value->get_ref<Json::object_t&>();
    if (!level.keyIndex && object.size() < indexedObjectSize) {
      _element = &object[name];
      return true;
    }
    // Built once, at the first key that arrives when the object already holds 32 members. It
    // stores positions, not pointers, because the members move when the object's storage grows.
    if (!level.keyIndex) {
      level.keyIndex = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < object.size(); ++i) level.keyIndex->emplace((object.begin() + i)->first, i);
    }
    // The position offered is the current size, which is exactly where the append below puts a new
    // key. The index copies the name, so moving it afterwards is fine. Calling the container's own
    // emplace_back skips the ordered map's scan for duplicates.
    const auto [slot, added] = level.keyIndex->try_emplace(name, object.size());
    if (added) object.Container::emplace_back(std::move(name), Json());
    _element = &(object.begin() + static_cast<std::ptrdiff_t>(slot->second))->second;
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& /*error*/) {
    return false;
  }

 private:
  // Objects below this size look keys up by scanning, like the library.
  static constexpr std::size_t indexedObjectSize = 32;

  // One array or object still being filled. The pointer stays valid because a parent gains no
  // elements while its child is open.
  struct Level {
    Json* value;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> keyIndex;
  };

  // Stores a value where the reader now stands: as the root when nothing is open, at the end of an
  // open array, or in the slot key() chose. The returned address lets open() go on filling a
  // container in place.
  template <class Value>
  Json* place(Value&& value) {
    if (_open.empty()) {
      _root = Json(std::forward<Value>(value));
      return &_root;
    }
    Json& parent = *_open.back().value;
    if (parent.is_array()) {
      auto& array = parent.get_ref<Json::array_t&>();
      array.emplace_back(std::forward<Value>(value));
      return &array.back();
    }
    *_element = Json(std::forward<Value>(value));
    return _element;
  }

  bool open(Json::value_t type) {
    // Checked before anything is stored: with 64 levels open, the 65th start is refused and the
    // whole parse fails.
    if (_open.size() >= static_cast<std::size_t>(maxJsonDepth)) return false;
    Json* value = place(type);
    _open.push_back(Level{value, nullptr});
    return true;
  }

  bool close() {
    _open.pop_back();
    return true;
  }

  Json& _root;
  std::vector<Level> _open;
  // Set by key() and used by the very next value. A nested object overwrites it, which does no
  // harm since the outer object's next value has its own key first.
  Json* _element = nullptr;
};

}  // namespace

// Anything that is not exactly one JSON value, and values nested deeper than
// maxJsonDepth, are not JSON here.
std::optional<Json> parseJson(std::string_view text) {
  Json parsed;
  BoundedDomBuilder builder(parsed);
  // The reader itself keeps its nesting on the heap; only the builder and
  // the walks after it need the bound.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return parsed;
}

std::optional<Json> parseJson(const QByteArray& text) {
  return parseJson(std::string_view(text.constData(), static_cast<size_t>(text.size())));
}

std::optional<Json> parseJsonText(const QString& text) { return parseJson(text.toUtf8()); }

std::optional<Json> parseJsonObject(const QByteArray& text) {
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

namespace {

// Whole values below 1e21 are written out in full, so 2 gives "2.0" and 1e20 keeps all its digits.
// Others use the shortest digits that read back the same: 0.5 stays "0.5", while 0.0000005 becomes
// "5e-7".
QString doubleText(double d) {
  if (std::isnan(d)) return QStringLiteral("NaN");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  const double magnitude = std::fabs(d);
  if (d == std::trunc(d) && magnitude < 1e21) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return QString::fromLatin1(buf, static_cast<qsizetype>(res.ptr - buf)) + QStringLiteral(".0");
  }
  char buf[64];
  const auto format =
      (magnitude >= 1e21 || magnitude < 1e-6) ? std::chars_format::scientific : std::chars_format::fixed;
  auto res = std::to_chars(buf, buf + sizeof buf, d, format);
  QString text = QString::fromLatin1(buf, static_cast<qsizetype>(res.ptr - buf));
  // "1e+21" and "1.5e-07" → "1e+21" and "1.5e-7"
  const qsizetype e = text.indexOf(QLatin1Char('e'));
  if (e >= 0) {
    QString mantissa = text.left(e);
    QString exponent = text.mid(e + 1);
    // Scientific output always carries a sign after the "e", so the first character is never a
    // digit.
    QChar sign = exponent.at(0);
    QString digits = exponent.mid(1);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    text = mantissa + QLatin1Char('e') + sign + digits;
  }
  return text;
}

// Parsed values are never deeper than maxJsonDepth; a value built deeper in
// code is cut there rather than walked without a bound.
QString textFormAt(const Json& value, int depth) {
  // The root is at depth 0, so the deepest container parseJson accepts is at depth 63 and is never
  // cut.
  if ((value.is_array() || value.is_object()) && depth >= maxJsonDepth) {
    return value.is_array() ? QStringLiteral("[...]") : QStringLiteral("{...}");
  }
  switch (value.type()) {
    case Json::value_t::null:
      return QStringLiteral("null");
    case Json::value_t::string:
      return QString::fromStdString(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
      return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return doubleText(value.get<double>());
    case Json::value_t::array: {
      QStringList parts;
      for (const auto& item : value) parts << textFormAt(item, depth + 1);
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object: {
      QStringList parts;
      for (const auto& [key, item] : value.items())
        parts << QString::fromStdString(key) + QStringLiteral(": ") + textFormAt(item, depth + 1);
      return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
      return QString();
  }
}

}  // namespace

QString textForm(const Json& value) { return textFormAt(value, 0); }

// The pointer leads into the object itself: it is valid only while that object lives and is not
// changed.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

QString textForm(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value ? textForm(*value) : QStringLiteral("null");
}

// An empty string is a present value, so textOr() returns it rather than the fallback.
std::optional<QString> optionalText(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || value->is_null()) return std::nullopt;
  return textForm(*value);
}

QString textOr(const Json& object, std::string_view key, const QString& fallback) {
  return optionalText(object, key).value_or(fallback);
}

// The type is tested first because get<bool>() throws on anything but a boolean. The number 1 and
// the string "true" are not true here.
bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

bool isTrue(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && isTrue(*value);
}

std::optional<qint64> integerValue(const Json& value) {
  // The library's is_number_integer() also holds for unsigned values, hence the second test.
  // Parsed non-negative integers are stored unsigned, so 5 takes the branch below and -5 this one.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more gives nullopt instead of wrapping to a negative
    // number.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return static_cast<qint64>(u);
  }
  return std::nullopt;
}

std::optional<qint64> integerValue(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value ? integerValue(*value) : std::nullopt;
}

std::optional<qint64> parseWholeNumber(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QByteArray latin = text.toLatin1();
  const char* begin = latin.constData();
  const char* end = begin + latin.size();
  // One optional sign, then digits only: "+-5" and "-+5" are not numbers.
  if (*begin == '+') {
    // from_chars takes a leading minus but no plus, so the plus is skipped by hand. A digit must
    // follow, or "+-5" would read as -5.
    ++begin;
    if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
  }
  if (begin == end) return std::nullopt;
  qint64 result = 0;
  auto res = std::from_chars(begin, end, result);
  // Overflow sets the error code, and a leftover character as in "12a" or "2.0" leaves the pointer
  // short of the end. Leading zeros pass: "007" is 7.
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return result;
}

// The string "42" gives 42, but the number 2.0 has the text "2.0" and fails at the point. An
// unsigned value too large for qint64 fails again as text, by overflow.
std::optional<qint64> tolerantInteger(const Json& value) {
  if (auto i = integerValue(value)) return i;
  return parseWholeNumber(textForm(value));
}

std::optional<qint64> tolerantInteger(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value ? tolerantInteger(*value) : std::nullopt;
}

Json toJson(const QString& text) { return Json(text.toStdString()); }

// A caller that must tell an empty string from another type has to check the type itself.
QString stringValue(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>()) : QString();
}

}  // namespace lumex
