// Writes the program's icon (128) as the PNG files of the desktop's icon theme:
// DIR/16x16/apps/horalink.png, 32x32, 48x48 and 64x64.
//
// Our pictures are drawn pixel by pixel at 16 and 32; a larger size repeats
// each pixel of the largest picture that divides it, so that the menu shows
// the same crisp clock instead of a blurred one.
//
//   hicolor-icons DIR
#include <QDir>
#include <QImage>
#include <cstdio>

#include "win32/ui/icon.h"
#include "win32/ui/icon_image.h"

namespace {

constexpr WORD kProgramIcon = 128;
constexpr int kDrawn[] = {32, 16};  // largest first
constexpr int kThemeSizes[] = {16, 32, 48, 64};

QImage ThemePicture(HICON icon, int size) {
  for (int drawn : kDrawn) {
    if (size % drawn != 0) continue;
    const QImage picture = platform::ui::IconImage(icon, drawn);
    if (picture.isNull()) return {};
    return picture.convertToFormat(QImage::Format_ARGB32)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const HICON icon = LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(kProgramIcon));
  const QString theme = QString::fromLocal8Bit(argv[1]);
  for (int size : kThemeSizes) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
    const QString path = folder + QStringLiteral("/horalink.png");
    const QImage picture = ThemePicture(icon, size);
    if (picture.isNull() || !QDir().mkpath(folder) || !picture.save(path)) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
      return 1;
    }
  }
  return 0;
}
