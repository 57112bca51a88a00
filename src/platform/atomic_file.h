#pragma once
// Whole-file writes that a crash can never leave half done: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary
// file then takes the final name in one step.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace lumex {

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces `path` with `data`, the new file having `mode`. Throws
// FileWriteError; on failure the old file is left as it was.
void writeFileAtomically(const QString& path, const QByteArray& data, mode_t mode);

// Like writeFileAtomically, but never replaces an existing file: answers false
// (writing nothing) when `path` already exists.
bool createFileAtomically(const QString& path, const QByteArray& data, mode_t mode);

// Removes the temporary files that writes of `path` left behind when their
// process died mid-write ("<name>.tmp-XXXXXX" beside it, and nothing else). A
// writer holds a lock on its temporary file while it lives, so one that is
// still being written is never touched. Answers how many were removed.
int removeStaleTemporaries(const QString& path);

}  // namespace lumex
