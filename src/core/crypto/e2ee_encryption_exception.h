#pragma once
// The sending side's failure: a reason code, read by the send-error texts.
// Receiving fails with state errors instead (see e2ee_reason_codes.h).

#include <QString>
#include <exception>
#include <string>

namespace lumex {

class E2eeEncryptionException : public std::exception {
 public:
  explicit E2eeEncryptionException(QString reason);

  const QString& reason() const { return _reason; }
  // "E2eeEncryptionException: " + reason
  QString textForm() const;
  const char* what() const noexcept override { return _what.c_str(); }

 private:
  QString _reason;
  std::string _what;
};

}  // namespace lumex
