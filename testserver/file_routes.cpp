/*
 * Moves files in and out of the server in two steps: a presign call checks the request and puts a
 * random token in a URL, and a second call redeems that token. The upload presign creates the
 * FileRecord; the upload itself fills in the stored name, size and type and sets uploaded, which
 * presignDownload requires. Upload tokens live in the shared store under secretKey(token), while
 * download grants stay in this object's _downloads. Redeeming either one needs the same user who
 * asked for it, and a successful use removes it.
 */
#include "testserver/file_routes.h"

#include <QDir>
#include <QFileInfo>

namespace lumex::testserver {

namespace {
using S = ServerCore;
}

FileRoutes::FileRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("POST", "/v1/files/presign-upload", in, [this](HttpRequest& q) { return presignUpload(q); });
  r.add("PUT", "/local-upload/{}", in, [this](HttpRequest& q) { return upload(q); });
  r.add("POST", "/v1/files/presign-download", in, [this](HttpRequest& q) { return presignDownload(q); });
  r.add("GET", "/local-download/{}", in, [this](HttpRequest& q) { return download(q); });
}

HttpResponse FileRoutes::presignUpload(HttpRequest& request) {
  const QString purpose = request.requiredString("purpose");
  static const QStringList purposes{QStringLiteral("chat"), QStringLiteral("profile_avatar"),
                                    QStringLiteral("story")};
  if (!purposes.contains(purpose))
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "purpose"}});
  FileRecord file;
  file.purpose = purpose;
  if (purpose == QLatin1String("chat")) {
    // The chat id is kept because mayRead later decides access by that chat's member list.
    file.chatId = _core.memberChat(request.requiredString("chatId"), request.userId).id;
  }
  // This size is the client's claim: 0 is accepted, exactly maxUploadBytes passes and one byte
  // more gives 413. upload later replaces it with the size on disk.
  const auto size = integerValue(request.json(), "sizeBytes");
  if (!size || *size < 0) throw HttpError(400, QStringLiteral("bad_request"), {{"field", "sizeBytes"}});
  if (*size > _core.options.maxUploadBytes) {
    throw HttpError(413, QStringLiteral("payload_too_large"), {{"maxBytes", _core.options.maxUploadBytes}});
  }
  file.sizeBytes = *size;
  file.fileType = request.optionalString("fileType").value_or(QStringLiteral("document"));
  file.mimeType = request.optionalString("mimeType").value_or(QStringLiteral("application/octet-stream"));
  if (file.mimeType.size() > 255)
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "mimeType"}});
  file.id = ServerStore::newId(QStringLiteral("f_"));
  file.ownerUserId = request.userId;
  const QString token = ServerStore::newSecret();
  _core.store.uploadTokens.insert(ServerStore::secretKey(token), file.id);
  _core.store.touch("upload_tokens", ServerStore::secretKey(token));
  _core.store.touch("files", file.id);
  // Copied because the record is moved into the map below and the answer still needs the id.
  const QString fileId = file.id;
  _core.store.files.emplace(file.id, std::move(file));

  Json upload = Json::object();
  upload["url"] = S::str(_core.baseUrl + QStringLiteral("/local-upload/") + token);
  upload["method"] = "PUT";
  upload["requiresAuth"] = true;
  return HttpResponse::json(Json{{"fileId", S::str(fileId)}, {"upload", upload}});
}

HttpResponse FileRoutes::upload(HttpRequest& request) {
  const QString tokenKey = ServerStore::secretKey(request.args.value(0));
  const QString fileId = _core.store.uploadTokens.value(tokenKey);
  auto it = _core.store.files.find(fileId);
  if (fileId.isEmpty() || it == _core.store.files.end())
    throw HttpError(404, QStringLiteral("upload_not_found"));
  FileRecord& file = it->second;
  // Checked before anything changes, so a request by another user does not use up the owner's
  // token.
  if (file.ownerUserId != request.userId) throw HttpError(403, QStringLiteral("forbidden"));
  _core.store.touch("files", fileId);
  _core.store.touch("upload_tokens", tokenKey);
  // The body is already on disk; it only moves under its random name.
  const QString storageName = ServerStore::newId(QStringLiteral("blob_"));
  const QString target = QDir(_core.filesDir).filePath(storageName);
  const qint64 size = QFileInfo(request.bodyFile).size();
  // bodyFile names the part file that HttpConnection wrote and is empty when the body was kept in
  // memory. After the move nothing is left under the old name for the connection to remove when it
  // responds.
  if (request.bodyFile.isEmpty() || !QFile::rename(request.bodyFile, target)) {
    throw HttpError(500, QStringLiteral("internal_error"));
  }
  // Removed only once the move has worked, so the same token can be tried again after a failed
  // one.
  _core.store.uploadTokens.remove(tokenKey);
  file.storageName = storageName;
  file.sizeBytes = size;
  const QByteArray type = request.header("Content-Type").trimmed();
  // The type sent with the upload wins over the declared one. download serves this value, while
  // presignDownload reports mimeType.
  file.storedContentType = type.isEmpty() ? file.mimeType : QString::fromLatin1(type);
  file.uploaded = true;
  return HttpResponse::json(Json{{"ok", true}, {"fileId", S::str(file.id)}, {"sizeBytes", file.sizeBytes}});
}

bool FileRoutes::mayRead(const FileRecord& file, const QString& userId) {
  if (file.ownerUserId == userId) return true;
  if (file.purpose == QLatin1String("chat")) {
    // Membership is looked up at the time of the call, so someone who has left the chat gets no
    // new grant unless they own the file. A chat that is not found gives false.
    const ChatRecord* chat = _core.store.chat(file.chatId);
    return chat && chat->memberUserIds.contains(userId);
  }
  if (file.purpose == QLatin1String("story")) {
    for (const auto& [id, story] : _core.store.stories) {
      if (textOr(story.fields, "mediaFileId", {}) == file.id && _core.maySeeStory(story, userId)) return true;
    }
    return false;
  }
  return true;
}

HttpResponse FileRoutes::presignDownload(HttpRequest& request) {
  const QString fileId = request.requiredString("fileId");
  auto it = _core.store.files.find(fileId);
  // A file that was presigned but never uploaded counts as not found.
  if (it == _core.store.files.end() || !it->second.uploaded)
    throw HttpError(404, QStringLiteral("file_not_found"));
  if (!mayRead(it->second, request.userId)) throw HttpError(403, QStringLiteral("forbidden"));
  const QString token = ServerStore::newSecret();
  _downloads.insert(token, DownloadGrant{fileId, request.userId});
  Json download = Json::object();
  download["url"] = S::str(_core.baseUrl + QStringLiteral("/local-download/") + token);
  download["requiresAuth"] = true;
  Json file = Json::object();
  file["id"] = S::str(fileId);
  file["mimeType"] = S::str(it->second.mimeType);
  file["sizeBytes"] = it->second.sizeBytes;
  return HttpResponse::json(Json{{"download", download}, {"file", file}});
}

HttpResponse FileRoutes::download(HttpRequest& request) {
  const QString token = request.args.value(0);
  auto grant = _downloads.find(token);
  if (grant == _downloads.end()) throw HttpError(404, QStringLiteral("download_not_found"));
  if (grant->userId != request.userId) throw HttpError(403, QStringLiteral("forbidden"));
  // Copied first, since erase invalidates the iterator. From here the grant is spent, even if the
  // file turns out to be missing, whereas the refusal above leaves it in place.
  const QString fileId = grant->fileId;
  _downloads.erase(grant);
  auto it = _core.store.files.find(fileId);
  if (it == _core.store.files.end()) throw HttpError(404, QStringLiteral("file_not_found"));
  return HttpResponse::file(_core.storedFilePath(it->second), it->second.storedContentType.toUtf8());
}

}  // namespace lumex::testserver
