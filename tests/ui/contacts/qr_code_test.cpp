// The verification QR code: libqrencode's symbol at level L in the smallest
// version, read back module by module to the very bytes it was given, and
// its picture with the white quiet margin and crisp modules.
#include "ui/contacts/qr_code.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "core/e2ee/safety_number.h"

using namespace lumex;

namespace {

// Data codewords and error correction blocks of level L, versions 1 to 40.
constexpr std::array<int, 40> dataCodewordsL{19,   34,   55,   80,   108,  136,  156,  194,  232,  274,
                                             324,  370,  428,  461,  523,  589,  647,  721,  795,  861,
                                             932,  1006, 1094, 1174, 1276, 1370, 1468, 1531, 1631, 1735,
                                             1843, 1955, 2071, 2191, 2306, 2434, 2566, 2702, 2812, 2956};
constexpr std::array<int, 40> blocksL{1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,
                                      6,  6,  6,  6,  7,  8,  8,  9,  9,  10, 12, 12, 12, 13,
                                      14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25};

bool masked(int mask, int x, int y) {
  switch (mask) {
    case 0:
      return (y + x) % 2 == 0;
    case 1:
      return y % 2 == 0;
    case 2:
      return x % 3 == 0;
    case 3:
      return (y + x) % 3 == 0;
    case 4:
      return (y / 2 + x / 3) % 2 == 0;
    case 5:
      return (y * x) % 2 + (y * x) % 3 == 0;
    case 6:
      return ((y * x) % 2 + (y * x) % 3) % 2 == 0;
    default:
      return ((y * x) % 3 + (y + x) % 2) % 2 == 0;
  }
}

// The data modules in placement order (two columns at a time from the
// right, up and down in turn, the timing column skipped), as libqrencode
// marks them: no function-pattern bits and the ecc bit clear.
QList<std::pair<int, int>> dataModules(const QrSymbol& symbol) {
  QList<std::pair<int, int>> order;
  bool upward = true;
  for (int right = symbol.width - 1; right > 0; right -= 2) {
    if (right == 6) right = 5;
    for (int step = 0; step < symbol.width; ++step) {
      const int y = upward ? symbol.width - 1 - step : step;
      for (int x : {right, right - 1}) {
        const auto flags = static_cast<unsigned char>(symbol.modules.at(y * symbol.width + x));
        if ((flags & 0xfe) == 0) order.append({x, y});
      }
    }
    upward = !upward;
  }
  return order;
}

// The bytes of a single 8-bit segment, read under one mask; none when the
// stream is not one.
std::optional<QByteArray> readByteSegment(const QrSymbol& symbol, int mask) {
  const auto modules = dataModules(symbol);
  QByteArray interleaved;
  for (qsizetype i = 0; i + 8 <= modules.size(); i += 8) {
    int value = 0;
    for (qsizetype bit = 0; bit < 8; ++bit) {
      const auto [x, y] = modules[i + bit];
      value = (value << 1) | int(symbol.isDark(x, y) != masked(mask, x, y));
    }
    interleaved.append(char(value));
  }
  // Undo the round-robin of the blocks: the short ones first, one codeword
  // longer ones last.
  const int total = int(interleaved.size());
  const int blocks = blocksL.at(size_t(symbol.version - 1));
  const int shortSize = total / blocks;
  const int longBlocks = total % blocks;
  QList<QByteArray> parts(blocks);
  int at = 0;
  for (int i = 0; i <= shortSize; ++i) {
    for (int b = 0; b < blocks; ++b) {
      if (i == shortSize && b < blocks - longBlocks) continue;
      parts[b].append(interleaved.at(at++));
    }
  }
  QByteArray stream;
  for (const QByteArray& part : parts) stream += part;

  int position = 0;
  const auto take = [&](int bits) {
    int value = 0;
    for (int i = 0; i < bits; ++i, ++position) {
      const int byte = static_cast<unsigned char>(stream.at(position / 8));
      value = (value << 1) | ((byte >> (7 - position % 8)) & 1);
    }
    return value;
  };
  if (take(4) != 0b0100) return std::nullopt;
  const int length = take(symbol.version < 10 ? 8 : 16);
  if (position + 8 * length > 8 * stream.size()) return std::nullopt;
  QByteArray bytes;
  for (int i = 0; i < length; ++i) bytes.append(char(take(8)));
  return bytes;
}

QByteArray verificationPayload(const QString& peerName) {
  SafetyNumber number;
  number.fingerprintHex = QString(64, QChar('a'));
  number.digits = QStringLiteral("012345678901234567890123456789012345678901234567890123456789");
  for (int i = 0; i < 12; ++i) number.groups << number.digits.mid(i * 5, 5);
  return number
      .toQrPayload("device-local-7f3a", "user-local-2b91", "device-peer-c4d2", peerName, "user-peer-9e07")
      .toUtf8();
}

}  // namespace

TEST(QrCode, PayloadBytesComeBackFromTheModulesAtLevelLInTheSmallestVersion) {
  const QByteArray cases[] = {
      verificationPayload(QStringLiteral("Анна")),
      verificationPayload(QString(120, QChar(0x0416))),  // a long Cyrillic name: a larger version
      QByteArray("x"),
  };
  for (const QByteArray& payload : cases) {
    const std::optional<QrSymbol> symbol = encodeQrSymbol(payload);
    ASSERT_TRUE(symbol) << payload.size();
    ASSERT_GE(symbol->version, 1);
    ASSERT_LE(symbol->version, 40);
    EXPECT_EQ(symbol->width, 17 + 4 * symbol->version);
    ASSERT_EQ(symbol->modules.size(), symbol->width * symbol->width);

    // Level L: the symbol holds exactly L's data codewords for its version.
    const int dataCodewords = int(dataModules(*symbol).size() / 8);
    EXPECT_EQ(dataCodewords, dataCodewordsL.at(size_t(symbol->version - 1)));
    // The smallest version: one version less cannot hold the segment.
    const int bits = 4 + (symbol->version < 10 ? 8 : 16) + 8 * int(payload.size());
    if (symbol->version > 1) {
      const int smallerBits = 4 + (symbol->version - 1 < 10 ? 8 : 16) + 8 * int(payload.size());
      EXPECT_GT(smallerBits, 8 * dataCodewordsL.at(size_t(symbol->version - 2))) << payload.size();
    }
    EXPECT_LE(bits, 8 * dataCodewords);

    int readable = 0;
    for (int mask = 0; mask < 8; ++mask) {
      if (readByteSegment(*symbol, mask) == payload) ++readable;
    }
    EXPECT_EQ(readable, 1) << "one mask reads the payload back, size " << payload.size();
  }
}

TEST(QrCode, NothingToEncodeOrTooMuchGivesNoSymbol) {
  EXPECT_FALSE(encodeQrSymbol(QByteArray()));
  // Level L holds at most 2953 bytes in version 40.
  EXPECT_TRUE(encodeQrSymbol(QByteArray(2953, 'a')));
  EXPECT_FALSE(encodeQrSymbol(QByteArray(2954, 'a')));
}

TEST(QrCode, PictureHasAWhiteQuietMarginAndOneColourPerModule) {
  const std::optional<QrSymbol> symbol = encodeQrSymbol(verificationPayload(QStringLiteral("Анна")));
  ASSERT_TRUE(symbol);
  const QImage image = drawQrSymbol(*symbol, 200, 10);
  ASSERT_EQ(image.size(), QSize(200, 200));
  const QRgb white = qRgb(255, 255, 255);
  const QRgb black = qRgb(0, 0, 0);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const QRgb pixel = image.pixel(x, y) | 0xff000000;
      if (x < 10 || y < 10 || x >= 190 || y >= 190) {
        ASSERT_EQ(pixel, white) << x << "," << y;
        continue;
      }
      // Pure black or white: no smoothing between modules.
      ASSERT_TRUE(pixel == white || pixel == black) << x << "," << y;
      const int mx = (x - 10) * symbol->width / 180;
      const int my = (y - 10) * symbol->width / 180;
      ASSERT_EQ(pixel == black, symbol->isDark(mx, my)) << x << "," << y;
    }
  }
  // The three finder patterns start at the margin's inner corners.
  EXPECT_EQ(image.pixel(10, 10) | 0xff000000, black);
  EXPECT_EQ(image.pixel(189, 10) | 0xff000000, black);
  EXPECT_EQ(image.pixel(10, 189) | 0xff000000, black);
  // Every module is at least one whole pixel; a smaller square draws nothing.
  EXPECT_TRUE(drawQrSymbol(*symbol, symbol->width + 20, 10).width() == symbol->width + 20);
  EXPECT_TRUE(drawQrSymbol(*symbol, symbol->width + 19, 10).isNull());
}
