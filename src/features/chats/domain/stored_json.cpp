/*
 * Converts between optional texts, JSON numbers and the plain values that get stored.
 */
#include "features/chats/domain/stored_json.h"

#include <cmath>
#include <limits>

namespace lumex {

Json optionalTextJson(const std::optional<QString>& text) { return text ? toJson(*text) : Json(nullptr); }

qint64 truncatedInteger(const Json& number) {
  if (auto integer = integerValue(number)) return *integer;
  // An unsigned number that gave no integer above is taken as too large, so it saturates.
  if (number.is_number_unsigned()) return std::numeric_limits<qint64>::max();
  const double d = number.get<double>();
  if (std::isnan(d)) return 0;
  // This bound is 2^63, one above the largest qint64; casting a double that big would be
  // undefined, hence the clamps before the cast.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(std::trunc(d));
}

}  // namespace lumex
