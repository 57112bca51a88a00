#pragma once
// Whether a saved contact matches the contacts screen's search text: by a
// part of the name in any letter case, by digits that occur in the number
// however they are typed, or by the whole number in its normal form (a
// number typed with a leading 8 finds the stored "+7" one).

#include <QString>

#include "features/settings/domain/contact_entry.h"

namespace lumex {

bool contactMatchesQuery(const ContactEntry& contact, const QString& query);

}  // namespace lumex
