#include "features/chats/media/chat_media_limits.h"

#include <QFileInfo>

namespace lumex {

QCoro::Task<std::optional<QString>> ChatMediaLimits::validateFile(QString path) {
  const QFileInfo file(path);
  if (path.isEmpty() || !file.isFile()) co_return notFoundText;
  if (file.size() > maxFileBytes) co_return tooLargeText;
  if (file.size() == 0) co_return emptyText;
  co_return std::nullopt;
}

}  // namespace lumex
