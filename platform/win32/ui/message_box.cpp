/*
 * Both entry points settle a parent and a title and hand them to Show. Show turns the bits of
 * `type` into Qt's buttons and icon, runs the box until it closes and turns Qt's answer back into
 * an ID value. Nothing is kept between calls.
 */
#include "win32/ui/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include "win32/ui/window_table.h"

namespace {

constexpr UINT kButtonMask = 0x0F;

QMessageBox::Icon IconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int Show(QWidget* parent, const char* text, const QString& caption, UINT type) {
  // Widgets need a QApplication; a plain QCoreApplication fails this cast too.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
  QMessageBox::StandardButtons buttons;
  switch (type & kButtonMask) {
    case MB_OK: buttons = QMessageBox::Ok; break;
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    default: return 0;
  }
  QMessageBox box(IconFor(type), caption, QString::fromLocal8Bit(text ? text : ""), buttons,
                  parent);
  // The platform's boxes show their text as it is, never as rich text.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  switch (box.exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // A result that is none of these buttons counts as OK in an OK-only box and as cancel
    // elsewhere, so even a Yes/No box can give IDCANCEL.
    default: return (type & kButtonMask) == MB_OK ? IDOK : IDCANCEL;
  }
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  QWidget* parent = platform::ui::WidgetFromHandle(owner);
  // A hidden or unknown owner gives no parent, and Show then blocks the whole application, not one
  // window.
  return Show(parent && parent->isVisible() ? parent->window() : nullptr, text,
              QString::fromLocal8Bit(caption ? caption : "Error"), type);
}

namespace platform::ui {

int ShowApplicationMessageBox(const char* text, const char* caption, UINT type) {
  if ((type & MB_ICONMASK) == 0 && (type & kButtonMask) == MB_OK) type |= MB_ICONEXCLAMATION;
  // An empty caption counts as none here, while MessageBoxA keeps it.
  const QString title = caption && *caption ? QString::fromLocal8Bit(caption)
                                            : QCoreApplication::applicationName();
  return Show(QApplication::activeWindow(), text, title, type);
}

}  // namespace platform::ui
