#pragma once
// A QR code of some bytes and its picture: libqrencode's symbol at level L in
// the smallest version that holds the bytes, drawn black on white.

#include <QByteArray>
#include <QImage>
#include <optional>

namespace lumex {

struct QrSymbol {
  int version = 0;
  // Modules per side.
  int width = 0;
  // width × width bytes, row by row, as libqrencode gives them: bit 0 is a
  // dark module, the other bits say what the module belongs to.
  QByteArray modules;

  bool isDark(int x, int y) const { return (modules.at(y * width + x) & 1) != 0; }
};

// The bytes as one 8-bit segment at error correction level L; none when no
// symbol holds them.
std::optional<QrSymbol> encodeQrSymbol(const QByteArray& data);

// `size` × `size` pixels: a white quiet margin of `margin` pixels, the
// modules inside it, each covering whole pixels (so none is blurred) and
// together filling the square. A null image when the square leaves less than
// one pixel per module.
QImage drawQrSymbol(const QrSymbol& symbol, int size, int margin);

}  // namespace lumex
