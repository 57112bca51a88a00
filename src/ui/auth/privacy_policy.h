#pragma once
// The service's privacy policy as the app shows it: a heading, the revision
// date and seven numbered sections. Fixed text; nothing is read or sent.

#include <QList>
#include <QString>

namespace lumex {

struct PrivacyPolicySection {
  QString title;
  // Paragraphs separated by empty lines.
  QString body;
};

class PrivacyPolicy {
 public:
  PrivacyPolicy() = delete;

  static QString heading();
  // Day, month in the genitive and year.
  static QString revisionDate();
  static const QList<PrivacyPolicySection>& sections();
};

}  // namespace lumex
