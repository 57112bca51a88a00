#pragma once
// The one way the local message file writes a JSON string's content: the
// two-character escapes where JSON has them, \u00xx (lower-case hex) for the
// other control characters, every other byte (UTF-8 included) as it is. A
// text kept in the file is read back from these bytes, so this form is also
// what a loaded string is checked against before its bytes are trusted.

#include <QByteArray>
#include <QByteArrayView>
#include <string>
#include <string_view>

namespace lumex::localjson {

// Appends the escaped content of `utf8` (without quotes).
void appendEscaped(std::string& out, QByteArrayView utf8);
// The size of that content.
qsizetype escapedSize(std::string_view utf8);
// Whether `raw` is exactly the escaped content of `value`.
bool isEscapedForm(QByteArrayView raw, std::string_view value);
// Whether `raw` is the escaped content of some text: UTF-8, no bare quote,
// backslash or control character, and only the escapes written above.
bool isWellFormed(QByteArrayView raw);
// Undoes the escapes into `out` (replacing it); false when `raw` is not
// well formed.
bool unescape(QByteArrayView raw, QByteArray& out);
// The same into `out`, which has room for raw.size() bytes: the size
// written, or -1 when `raw` is not well formed.
qsizetype unescapeInto(QByteArrayView raw, char* out);

}  // namespace lumex::localjson
