// Draws the app's icon as PNGs of the hicolor theme's sizes, from the shapes
// of host/data/lumex.svg (a rounded orange square with a dark "L"), into
// <folder>/<n>x<n>/apps/lumex.png. Built and run at build time.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons <folder>\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The SVG's 256-unit box.
    painter.scale(side / 256.0, side / 256.0);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 256, 256), 66.56, 66.56);
    painter.fillPath(square, QColor(0xE0, 0x7A, 0x3D));
    const QPolygonF letter({{84, 52}, {126, 52}, {126, 162}, {180, 162}, {180, 204}, {84, 204}});
    QPainterPath mark;
    mark.addPolygon(letter);
    mark.closeSubpath();
    painter.fillPath(mark, QColor(0x24, 0x1C, 0x16));
    painter.end();
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(side);
    if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/lumex.png"), "PNG")) {
      std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(dir));
      return 1;
    }
  }
  return 0;
}
