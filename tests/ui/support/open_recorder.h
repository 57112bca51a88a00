#pragma once
// Stands in for the desktop's "open with its application": records the URLs
// it was asked to open, while installed as the handler of file URLs and
// chosen over the machine's own opener.

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

#include "features/chats/media/attachment_actions.h"

namespace lumex::test {

class OpenRecorder : public QObject {
  Q_OBJECT

 public:
  OpenRecorder() {
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    AttachmentActions::setOpener({FileOpener::Way::desktopServices, {}});
  }
  ~OpenRecorder() override {
    AttachmentActions::setOpener({});
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  }

  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace lumex::test
