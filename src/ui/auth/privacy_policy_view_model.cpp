/*
 * Passes the fixed policy texts through to QML; each section becomes a map keyed by title and
 * body, since a plain struct's fields are not readable there.
 */
#include "ui/auth/privacy_policy_view_model.h"

#include "ui/auth/privacy_policy.h"

namespace lumex {

QString PrivacyPolicyViewModel::heading() const { return PrivacyPolicy::heading(); }

QString PrivacyPolicyViewModel::revisionDate() const { return PrivacyPolicy::revisionDate(); }

QVariantList PrivacyPolicyViewModel::sections() const {
  QVariantList out;
  for (const PrivacyPolicySection& section : PrivacyPolicy::sections())
    out.append(QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("body"), section.body}});
  return out;
}

}  // namespace lumex
