// Renders the program's icons to PNG files so that a person can look at them:
// each icon at each of its sizes, and a sheet with all of them enlarged eight
// times on a light and on a dark background, as notification areas have.
//
//   render-icons DIR
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "win32/ui/icon.h"
#include "win32/ui/icon_image.h"

namespace {

constexpr unsigned kIcons[] = {128, 130, 131};
constexpr int kSizes[] = {16, 32};
constexpr int kZoom = 8;
constexpr int kGap = 16;

HICON Icon(unsigned id) {
  return LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(static_cast<WORD>(id)));
}

QImage Sheet() {
  const int cell = 32 * kZoom + kGap;
  const int band = kGap + (16 + 32) * kZoom + 2 * kGap;
  QImage sheet(kGap + 3 * cell, 2 * band, QImage::Format_ARGB32);
  QPainter painter(&sheet);
  const QColor backgrounds[] = {QColor(0xD8, 0xD8, 0xD8), QColor(0x30, 0x30, 0x30)};
  for (int b = 0; b < 2; ++b) {
    painter.fillRect(0, b * band, sheet.width(), band, backgrounds[b]);
    for (int i = 0; i < 3; ++i) {
      int y = b * band + kGap;
      for (int size : kSizes) {
        const QImage image = platform::ui::IconImage(Icon(kIcons[i]), size);
        painter.drawImage(QRect(kGap + i * cell, y, size * kZoom, size * kZoom), image);
        y += size * kZoom + kGap;
      }
    }
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "%s: cannot make %s\n", argv[0], argv[1]);
    return 1;
  }
  for (unsigned id : kIcons) {
    for (int size : kSizes) {
      const QImage image = platform::ui::IconImage(Icon(id), size);
      const QString path = QStringLiteral("%1/icon%2_%3.png").arg(folder).arg(id).arg(size);
      if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
        return 1;
      }
    }
  }
  if (!Sheet().save(folder + QStringLiteral("/icons.png"))) return 1;
  return 0;
}
