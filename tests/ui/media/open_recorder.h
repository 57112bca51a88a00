#pragma once
// Stands in for the desktop's "open with its application": records the URLs
// it was asked to open, while installed as the handler of file URLs.

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace lumex::test {

class OpenRecorder : public QObject {
  Q_OBJECT

 public:
  OpenRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  ~OpenRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace lumex::test
