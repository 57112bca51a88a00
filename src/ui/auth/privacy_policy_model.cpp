/*
 * Exposes the fixed policy texts to QML, copying each section struct into a map because QML reads
 * map entries by name but not plain struct fields.
 */
#include "app/privacy_policy_model.h"

#include "features/auth/widgets/privacy_policy.h"

namespace lumex {

QString PrivacyPolicyModel::heading() const { return PrivacyPolicy::heading(); }

QString PrivacyPolicyModel::revisionDate() const { return PrivacyPolicy::revisionDate(); }

QVariantList PrivacyPolicyModel::sections() const {
  QVariantList out;
  for (const PrivacyPolicySection& section : PrivacyPolicy::sections())
    out.append(QVariantMap{{QStringLiteral("title"), section.title}, {QStringLiteral("body"), section.body}});
  return out;
}

}  // namespace lumex
