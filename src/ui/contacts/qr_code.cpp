#include "ui/contacts/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <vector>

namespace lumex {

std::optional<QrSymbol> encodeQrSymbol(const QByteArray& data) {
  if (data.isEmpty()) return std::nullopt;
  // Version 0 asks for the smallest version that holds the data.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0,
                        QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return std::nullopt;
  QrSymbol symbol;
  symbol.version = code->version;
  symbol.width = code->width;
  symbol.modules =
      QByteArray(reinterpret_cast<const char*>(code->data), qsizetype(code->width) * code->width);
  return symbol;
}

QImage drawQrSymbol(const QrSymbol& symbol, int size, int margin) {
  const int inner = size - 2 * margin;
  if (symbol.width <= 0 || margin < 0 || inner < symbol.width) return {};
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  const QRgb dark = qRgb(0, 0, 0);
  // The module under each pixel; neighbouring modules may differ by one pixel
  // in size, which scanners accept, while scaling would blur every edge.
  std::vector<int> moduleAt(static_cast<size_t>(inner));
  for (int p = 0; p < inner; ++p) moduleAt[size_t(p)] = int(qint64(p) * symbol.width / inner);
  for (int y = 0; y < inner; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(margin + y)) + margin;
    const int row = moduleAt[size_t(y)];
    for (int x = 0; x < inner; ++x) {
      if (symbol.isDark(moduleAt[size_t(x)], row)) line[x] = dark;
    }
  }
  return image;
}

}  // namespace lumex
