/*
 * Turns icon resources into shared handles. LoadIconA parses the pictures of a resource number
 * once and keeps them in a map; IconImage and IconToQIcon read them back for drawing. A handle is
 * the address of the map's own heap object, so it stays valid while other icons are loaded.
 */
#include "win32/ui/icon.h"

#include <QPixmap>
#include <map>
#include <memory>
#include <vector>

#include "res/ui_resources.h"
#include "win32/ui/icon_image.h"

struct HICON__ {
  unsigned id;
  std::vector<QImage> images;  // smallest first
};

struct HINSTANCE__ {};

namespace {

// Loaded on first use and kept until the process ends, as shared icons are.
std::map<unsigned, std::unique_ptr<HICON__>>& Icons() {
  static std::map<unsigned, std::unique_ptr<HICON__>> icons;
  return icons;
}

// Looked up by address, so that a stray handle is never read.
const HICON__* Known(HICON icon) {
  for (const auto& [id, loaded] : Icons())
    if (loaded.get() == icon) return icon;
  return nullptr;
}

}  // namespace

namespace platform::ui {

HINSTANCE ProgramInstance() {
  static HINSTANCE__ program;
  return &program;
}

QImage IconImage(HICON icon, int size) {
  if (const HICON__* known = Known(icon))
    for (const QImage& image : known->images)
      if (image.width() == size) return image;
  return {};
}

QIcon IconToQIcon(HICON icon) {
  QIcon result;
  if (const HICON__* known = Known(icon))
    for (const QImage& image : known->images) result.addPixmap(QPixmap::fromImage(image));
  return result;
}

}  // namespace platform::ui

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  // The number travels in the pointer itself, so a name that points to a real string is refused
  // before anything reads it.
  if (instance != platform::ui::ProgramInstance() || !IS_INTRESOURCE(name)) return nullptr;
  const unsigned id = LOWORD(reinterpret_cast<std::uintptr_t>(name));
  auto& icons = Icons();
  if (auto it = icons.find(id); it != icons.end()) return it->second.get();

  const res::IconResource* resource = res::FindIcon(id);
  if (!resource) return nullptr;
  auto icon = std::make_unique<HICON__>();
  icon->id = id;
  for (std::size_t i = 0; i < resource->count; ++i) {
    QImage image(resource->images[i].xpm);
    if (!image.isNull()) icon->images.push_back(image.convertToFormat(QImage::Format_ARGB32));
  }
  // Pictures that failed to parse were skipped above. With none left nothing is stored, so a later
  // call for this number tries again.
  if (icon->images.empty()) return nullptr;
  return (icons[id] = std::move(icon)).get();
}
