#pragma once
// The MIME type an upload announces, from the file's extension or else from
// the kind of file the server is told.

#include <QString>

namespace lumex {

// Extension of the path's last component (from its last full stop, any case)
// first; then the file type: "image", "video", "voice"/"audio", else binary.
QString guessUploadMime(const QString& path, const QString& fileType);

}  // namespace lumex
