// The menu's icons as the build makes them for installing: each size is the
// program's own icon 128, every pixel of a drawn picture repeated a whole
// number of times, never smoothed into colours the picture does not have.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "win32/ui/icon.h"
#include "win32/ui/icon_image.h"

namespace {

struct ThemeSize {
  int size;   // in the icon theme
  int drawn;  // the picture it is made from
};

class HicolorIcon : public testing::TestWithParam<ThemeSize> {};

QImage ThemeFile(int size) {
  return QImage(QStringLiteral("%1/%2x%2/apps/horalink.png")
                    .arg(QStringLiteral(HORALINK_ICON_THEME))
                    .arg(size));
}

// Fully transparent pixels may keep any colour.
bool SamePixel(QRgb a, QRgb b) { return a == b || (qAlpha(a) == 0 && qAlpha(b) == 0); }

TEST_P(HicolorIcon, IsTheDrawnPictureWithEachPixelRepeated) {
  const ThemeSize param = GetParam();
  const QImage theme = ThemeFile(param.size).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(theme.isNull()) << "no " << param.size << " px icon in " << HORALINK_ICON_THEME;
  ASSERT_EQ(theme.width(), param.size);
  ASSERT_EQ(theme.height(), param.size);

  const HICON icon = LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(128));
  const QImage picture =
      platform::ui::IconImage(icon, param.drawn).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(picture.isNull());
  const int repeat = param.size / param.drawn;
  int opaque = 0;
  for (int y = 0; y < param.size; ++y) {
    for (int x = 0; x < param.size; ++x) {
      const QRgb want = picture.pixel(x / repeat, y / repeat);
      if (!SamePixel(theme.pixel(x, y), want)) {
        FAIL() << "pixel (" << x << ", " << y << ") is " << std::hex << theme.pixel(x, y)
               << ", the picture's is " << want;
      }
      opaque += qAlpha(want) != 0;
    }
  }
  EXPECT_GT(opaque, param.size * param.size / 2) << "the clock face fills most of the icon";
}

INSTANTIATE_TEST_SUITE_P(Sizes, HicolorIcon,
                         testing::Values(ThemeSize{16, 16}, ThemeSize{32, 32}, ThemeSize{48, 16},
                                         ThemeSize{64, 32}),
                         [](const testing::TestParamInfo<ThemeSize>& testCase) {
                           return std::to_string(testCase.param.size) + "px";
                         });

}  // namespace
