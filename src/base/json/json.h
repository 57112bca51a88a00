#pragma once
// One JSON type for the wire, storage and the API, with the readers every
// format in the app shares. Key order is kept on read and write, integers stay
// distinct from non-integers, and output is compact with raw UTF-8.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumex {

using Json = nlohmann::ordered_json;

// Compact text, non-ASCII written raw; invalid UTF-8 inside strings is
// replaced rather than thrown on.
std::string dumpJson(const Json& value);
QByteArray dumpJsonBytes(const Json& value);
QString dumpJsonText(const Json& value);

// Parses a whole text; nullopt for anything that is not exactly one JSON value
// (blanks around it are allowed).
std::optional<Json> parseJson(std::string_view text);
std::optional<Json> parseJson(const QByteArray& text);
std::optional<Json> parseJsonText(const QString& text);

// Parses and requires an object; nullopt otherwise.
std::optional<Json> parseJsonObject(const QByteArray& text);

// The text form of a value: a string is itself, null is "null", an integer its
// digits, a non-integer number its shortest form with ".0" when whole
// ("2.0"), booleans "true"/"false", lists "[a, b]" and maps "{k: v}".
QString textForm(const Json& value);
// Text form of a member; a missing member reads as "null".
QString textForm(const Json& object, std::string_view key);
// Text form of a member, or nullopt when it is missing or null.
std::optional<QString> optionalText(const Json& object, std::string_view key);
// Text form of a member, or the fallback when it is missing or null.
QString textOr(const Json& object, std::string_view key, const QString& fallback);

// True only for the JSON value true.
bool isTrue(const Json& value);
bool isTrue(const Json& object, std::string_view key);

// The member itself or nullptr when the value is not an object or lacks it.
const Json* member(const Json& object, std::string_view key);

// An integer only when the value is a JSON integer (2.0 is not one).
std::optional<qint64> integerValue(const Json& value);
std::optional<qint64> integerValue(const Json& object, std::string_view key);
// A decimal whole number written as text: optional sign, digits only.
std::optional<qint64> parseWholeNumber(const QString& text);
// An integer value as is; any other value by its text form parsed as a
// decimal whole number; nullopt when that fails or the value is missing.
std::optional<qint64> tolerantInteger(const Json& value);
std::optional<qint64> tolerantInteger(const Json& object, std::string_view key);

// Conversions between QString and JSON strings.
Json toJson(const QString& text);
// The string value, or an empty text for any other type.
QString stringValue(const Json& value);

}  // namespace lumex
