#pragma once
// What the screens do with a media file: get a local copy of a reference and
// open it with the desktop's default application. (There is no share sheet on
// this platform: the screens' save flow stands in for one.)

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "features/chats/media/media_copy.h"

namespace lumex {

class MediaFileCache;

// How a file is handed to the desktop's application.
struct FileOpener {
  enum class Way {
    // xdg-open when PATH has it, the desktop services' own way otherwise.
    automatic,
    // `program`, run as xdg-open would be.
    program,
    // QDesktopServices: a portal, or a handler installed for file URLs.
    desktopServices,
  };
  Way way = Way::automatic;
  QString program;
};

struct OpenFileOutcome {
  enum class Kind { done, error };
  Kind kind = Kind::done;
  QString message;
};

class AttachmentActions {
 public:
  static inline const QString openFailedText = QStringLiteral("Не удалось открыть файл");

  // A reference's working copy (downloaded when needed) or an existing
  // local path; none otherwise. Download errors reach the caller.
  static QCoro::Task<std::optional<MediaCopy>> ensureLocalPath(
      MediaFileCache& cache, QString text, std::optional<QString> preferredFileName = std::nullopt);
  // Asks the desktop to open the file with its default application, handing
  // it over as a file URL: no shell ever sees the path. Through the opener
  // program (xdg-open) when there is one, whose answer tells whether an
  // application took the file (a file type with no application is an
  // error); one still running after `opener wait` counts as opened. Does not
  // wait for the application itself, which reads the file later: a working
  // copy handed over stays while its account is bound
  // (MediaFileCache::keepHandedOver).
  static QCoro::Task<OpenFileOutcome> openLocalFile(QString path);
  static constexpr int openerWaitMs = 4000;
  // The way files are opened from now on; the app keeps the automatic one.
  static void setOpener(FileOpener opener);
  static FileOpener opener();
};

}  // namespace lumex
