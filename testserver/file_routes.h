#pragma once
// Files: presigned upload and download addresses with single-use tokens on
// "/local-upload/" and "/local-download/", size limit and access rules.

#include "testserver/server_core.h"

namespace lumex::testserver {

class FileRoutes : public RouteGroup {
 public:
  explicit FileRoutes(ServerCore& core);
  void afterReset() override { _downloads.clear(); }

 private:
  HttpResponse presignUpload(HttpRequest& request);
  HttpResponse upload(HttpRequest& request);
  HttpResponse presignDownload(HttpRequest& request);
  HttpResponse download(HttpRequest& request);
  // Chat attachments: chat members; avatars and backgrounds: anyone signed
  // in; story media: whoever may see a story showing it.
  bool mayRead(const FileRecord& file, const QString& userId);

  struct DownloadGrant {
    QString fileId;
    QString userId;
  };
  QHash<QString, DownloadGrant> _downloads;
  ServerCore& _core;
};

}  // namespace lumex::testserver
