#pragma once
// The short text that names an uploaded file: "fileId:<id>", then for an
// end-to-end encrypted file "e1|k:<key>|m:<mime>", then "f:<name>", joined
// by "|". Nothing is escaped, so no value may hold "|".

#include <QString>
#include <optional>

namespace lumex {

struct AttachmentRef {
  QString fileId;
  // Standard padded base64.
  std::optional<QString> key;
  // MIME type of the decrypted file.
  std::optional<QString> mimeType;
  std::optional<QString> fileName;

  bool isEncrypted() const { return key && !key->isEmpty(); }
  QString encode() const;

  // None for malformed text; never fails.
  static std::optional<AttachmentRef> parse(const QString& text);
  // The trimmed text begins with "fileId:".
  static bool looksLikeFileRef(const QString& text);
  // The file id of a reference, else the text unchanged.
  static QString fileIdOnly(const QString& text);

  friend bool operator==(const AttachmentRef&, const AttachmentRef&) = default;
};

// The same reference under another file id.
AttachmentRef copyWithFileId(const AttachmentRef& ref, const QString& fileId);

}  // namespace lumex
