#include "win32/ui/dialog.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "res/dialog_styles.h"
#include "res/ui_resources.h"
#include "win32/messages.h"
#include "win32/ui/icon.h"
#include "win32/ui/icon_image.h"
#include "win32/ui/internal.h"
#include "win32/ui/menu.h"
#include "win32/ui/paint.h"
#include "win32/ui/window.h"

namespace {

using platform::ui::DialogUnits;
using platform::ui::WindowProcedure;

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr const char* kControlIdProperty = "horalinkControlId";

struct DialogState {
  const res::DialogResource* resource = nullptr;
  DialogUnits units{};
  QEventLoop* loop = nullptr;
  bool ended = false;
  INT_PTR result = 0;
  HMENU systemMenu = nullptr;
  std::map<int, HWND> controls;  // by identifier; the first of an identifier wins
};

std::map<HWND, DialogState>& Dialogs() {
  static std::map<HWND, DialogState> dialogs;
  return dialogs;
}

DialogState* FindDialog(HWND dialog) {
  auto it = Dialogs().find(dialog);
  return it != Dialogs().end() ? &it->second : nullptr;
}

QString FromText(const char* text) { return QString::fromLocal8Bit(text ? text : ""); }
std::string ToText(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Rounded as the platform's MulDiv rounds.
int Scale(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  return static_cast<int>((product + (product >= 0 ? denominator / 2 : -denominator / 2)) /
                          denominator);
}

DialogUnits UnitsOf(const QFont& font) {
  // The platform's average width: of the 52 letters, rounded half up.
  const QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DialogUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QRect ToPixels(const DialogUnits& units, int x, int y, int cx, int cy) {
  return QRect(Scale(x, units.averageWidth, 4), Scale(y, units.height, 8),
               Scale(cx, units.averageWidth, 4), Scale(cy, units.height, 8));
}

bool IsClass(const res::DialogItemResource& item, const char* name) {
  return std::strcmp(item.windowClass, name) == 0;
}

bool IsPushButton(const res::DialogItemResource& item) {
  const unsigned long kind = item.style & 0xF;
  return IsClass(item, "BUTTON") && (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON);
}

int ControlId(const QWidget* widget) {
  const QVariant id = widget ? widget->property(kControlIdProperty) : QVariant();
  return id.isValid() ? id.toInt() : 0;
}

// The control that holds `widget` (a combo box's field belongs to its combo box).
QWidget* ControlOf(QWidget* widget, QWidget* dialog) {
  for (; widget && widget != dialog; widget = widget->parentWidget())
    if (ControlId(widget) != 0) return widget;
  return nullptr;
}

// ---- Controls: each kind's procedure holds its own text and list. ----

// `set` gets the new text as the program gave it, never null.
LRESULT TextMessage(UINT message, WPARAM wParam, LPARAM lParam, const std::string& text,
                    const std::function<void(const char*)>& set) {
  switch (message) {
    case WM_SETTEXT: {
      const char* given = reinterpret_cast<const char*>(lParam);
      set(given ? given : "");
      return TRUE;
    }
    case WM_GETTEXT: return platform::ui::CopyText(text, wParam, lParam);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(text.size());
    default: return 0;
  }
}

// A static keeps its text exactly as given (a trailing line feed included),
// beside what it shows.
constexpr const char* kLabelText = "horalinkText";

constexpr const char* kTemplateWidth = "horalinkTemplateWidth";
constexpr const char* kLabelShown = "horalinkTextShown";

constexpr const char* kMeasuredLine = "horalinkMeasuredLine";
constexpr const char* kMeasuredWidth = "horalinkMeasuredWidth";

// True when `next` differs from `previous` only where both have a digit.
bool OnlyDigitsChanged(const QString& previous, const QString& next) {
  if (previous.size() != next.size()) return false;
  for (qsizetype i = 0; i < next.size(); ++i)
    if (previous[i] != next[i] && !(previous[i].isDigit() && next[i].isDigit())) return false;
  return true;
}

bool DigitsShareOneWidth(const QFontMetrics& metrics) {
  const int zero = metrics.horizontalAdvance(QLatin1Char('0'));
  for (char digit = '1'; digit <= '9'; ++digit)
    if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) return false;
  return true;
}

// Shaping a line is the dearest part of a new text; the clock's texts change
// only in their digits, which desktop faces draw at one width. A line is kept
// for comparison only when the label's face does.
int NeededWidth(QLabel* label, const QString& line) {
  const QVariant measured = label->property(kMeasuredLine);
  if (measured.isValid() && OnlyDigitsChanged(measured.toString(), line))
    return label->property(kMeasuredWidth).toInt();
  const QFontMetrics metrics = label->fontMetrics();
  const int needed = metrics.horizontalAdvance(line) + 2;
  label->setProperty(kMeasuredLine, DigitsShareOneWidth(metrics) ? QVariant(line) : QVariant());
  label->setProperty(kMeasuredWidth, needed);
  return needed;
}

// The rightmost a static may reach: the nearest control beside it on its
// right (the column of buttons), else the dialog's edge, less a gap.
int RightLimit(QLabel* label, QWidget* dialog, int templateWidth) {
  constexpr int kGap = 4;
  const int templateRight = label->x() + templateWidth;
  int limit = dialog->width() - kGap;
  for (QObject* child : dialog->children()) {
    auto* sibling = qobject_cast<QWidget*>(child);
    if (!sibling || sibling == label || sibling->isWindow() || ControlId(sibling) == 0 ||
        sibling->x() < templateRight)
      continue;
    const bool sameRows = sibling->y() < label->y() + label->height() && label->y() < sibling->y() + sibling->height();
    if (sameRows) limit = std::min(limit, sibling->x() - kGap);
  }
  return limit;
}

// A static's lines joined on one, without the line end the program's texts carry.
QString OnOneLine(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && (text[end - 1] == QLatin1Char('\n') || text[end - 1] == QLatin1Char('\r'))) --end;
  QString line = text.left(end);
  line.replace(QLatin1String("\r\n"), QLatin1String(" "));
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return line;
}

// The desktop's sans-serif is wider than the face the templates were drawn
// for: a static grows to show its text whole, on one line, up to the control
// beside it or the dialog's edge. Its size is fixed, so a new text asks the
// dialog for no new layout.
void FitLabel(QLabel* label) {
  const int templateWidth = label->property(kTemplateWidth).toInt();
  QWidget* dialog = label->parentWidget();
  const QString text = FromText(label->property(kLabelText).toByteArray().constData());
  if (!label->pixmap().isNull()) return;
  if (templateWidth <= 0 || !dialog) {
    label->setText(text);
    return;
  }
  const QString line = OnOneLine(text);
  const int needed = NeededWidth(label, line);
  const int room = std::max(templateWidth, RightLimit(label, dialog, templateWidth) - label->x());
  const int width = std::clamp(needed, templateWidth, room);
  label->setFixedSize(width, label->height());
  // Its one line of height has room for no more: a text that does not fit
  // is cut with an ellipsis, and the tooltip holds it whole.
  const QString shown = needed <= width ? line : label->fontMetrics().elidedText(line, Qt::ElideRight, width - 2);
  if (label->text() != shown) label->setText(shown);
  const QString tip = shown == line ? QString() : line;
  if (label->toolTip() != tip) label->setToolTip(tip);
}

void SetLabelText(QLabel* label, const char* text) {
  // The clock display sets its three texts every second; an unchanged one is
  // neither laid out nor painted again.
  const QByteArray given(text);
  if (label->property(kLabelText).toByteArray() == given && label->property(kLabelShown).toBool()) return;
  label->setProperty(kLabelText, given);
  label->setProperty(kLabelShown, true);
  FitLabel(label);
}

bool StartsWithNoCase(const QString& item, const QString& prefix) {
  return item.startsWith(prefix, Qt::CaseInsensitive);
}

LRESULT ComboMessage(QComboBox* combo, UINT message, WPARAM wParam, LPARAM lParam) {
  const int count = combo->count();
  switch (message) {
    case CB_ADDSTRING: {
      // Qt selects the first item added to an empty list; the platform does not.
      const int selected = combo->currentIndex();
      const QString field = combo->currentText();
      combo->addItem(FromText(reinterpret_cast<const char*>(lParam)));
      if (selected < 0) {
        combo->setCurrentIndex(-1);
        combo->setEditText(field);
      }
      return combo->count() - 1;
    }
    case CB_DELETESTRING: {
      const auto index = static_cast<int>(wParam);
      if (index < 0 || index >= count) return CB_ERR;
      // The field keeps its text, as the platform's does, even when it showed this item.
      const QString field = combo->currentText();
      const bool wasSelected = combo->currentIndex() == index;
      combo->removeItem(index);
      if (wasSelected) {
        combo->setCurrentIndex(-1);
        combo->setEditText(field);
      }
      return combo->count();
    }
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return combo->currentIndex() >= 0 ? combo->currentIndex() : CB_ERR;
    case CB_SETCURSEL: {
      const auto index = static_cast<int>(static_cast<LONG>(wParam));
      if (index < 0 || index >= count) {
        combo->setCurrentIndex(-1);
        combo->setEditText(QString());
        return CB_ERR;
      }
      combo->setCurrentIndex(index);
      return index;
    }
    case CB_FINDSTRING: {
      // From the item after `wParam` (all bits set: from the start) round to it.
      const QString prefix = FromText(reinterpret_cast<const char*>(lParam));
      const auto after = static_cast<int>(static_cast<LONG>(wParam));
      const int first = after < 0 || after >= count ? 0 : after + 1;
      for (int n = 0; n < count; ++n) {
        const int index = (first + n) % count;
        if (StartsWithNoCase(combo->itemText(index), prefix)) return index;
      }
      return CB_ERR;
    }
    case CB_GETLBTEXT: {
      const auto index = static_cast<int>(wParam);
      if (index < 0 || index >= count || !lParam) return CB_ERR;
      const std::string text = ToText(combo->itemText(index));
      std::memcpy(reinterpret_cast<char*>(lParam), text.c_str(), text.size() + 1);
      return static_cast<LRESULT>(text.size());
    }
    default:
      return TextMessage(message, wParam, lParam, ToText(combo->currentText()),
                         [combo](const char* text) { combo->setEditText(FromText(text)); });
  }
}

WindowProcedure ControlProcedure(QWidget* widget) {
  QPointer<QWidget> control = widget;
  return [control](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (!control) return 0;
    if (auto* combo = qobject_cast<QComboBox*>(control.data()))
      return ComboMessage(combo, message, wParam, lParam);
    if (auto* button = qobject_cast<QPushButton*>(control.data())) {
      if (message == BM_CLICK) {
        button->click();
        return 0;
      }
      return TextMessage(message, wParam, lParam, ToText(button->text()),
                         [button](const char* text) { button->setText(FromText(text)); });
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control.data()))
      return TextMessage(message, wParam, lParam, ToText(edit->text()),
                         [edit](const char* text) { edit->setText(FromText(text)); });
    if (auto* group = qobject_cast<QGroupBox*>(control.data()))
      return TextMessage(message, wParam, lParam, ToText(group->title()),
                         [group](const char* text) { group->setTitle(FromText(text)); });
    if (auto* label = qobject_cast<QLabel*>(control.data()))
      return TextMessage(message, wParam, lParam, label->property(kLabelText).toByteArray().toStdString(),
                         [label](const char* text) { SetLabelText(label, text); });
    return 0;
  };
}

// A combo box that tells its dialog the list is about to open, so that the
// program can fill it afresh first.
class ComboBoxWidget : public QComboBox {
 public:
  ComboBoxWidget(QWidget* parent, HWND dialog, int id) : QComboBox(parent), m_dialog(dialog), m_id(id) {
    connect(this, &QComboBox::activated, this, [this] { Notify(CBN_SELCHANGE); });
  }

  void showPopup() override {
    Notify(CBN_DROPDOWN);
    // A device's name is longer than the field is wide: the list widens to
    // show every item whole, and never narrows below the field.
    int widest = 0;
    const QFontMetrics metrics(view()->font());
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    const int chrome = 4 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 12;
    view()->setMinimumWidth(std::max(width(), widest + chrome));
    QComboBox::showPopup();
  }

 private:
  void Notify(WORD code) {
    SendMessageA(m_dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(m_id), code),
                 reinterpret_cast<LPARAM>(platform::ui::HandleFromWidget(this)));
  }

  HWND m_dialog;
  int m_id;
};

// ---- The dialog's picture. ----

// A group box paints its frame and title from a picture made once: the texts
// inside it change every second, and each of their repaints shows the group
// box beneath them.
class GroupBoxWidget : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const qreal ratio = devicePixelRatioF();
    if (m_picture.isNull() || m_picture.devicePixelRatio() != ratio ||
        m_picture.deviceIndependentSize() != QSizeF(size()) || m_pictureTitle != title()) {
      QPixmap picture(size() * ratio);
      picture.setDevicePixelRatio(ratio);
      picture.fill(Qt::transparent);
      {
        // What QGroupBox paints, onto the picture, with the widget's font and pen
        // as a painter on the widget would start.
        QPainter onPicture(&picture);
        onPicture.setFont(font());
        onPicture.setPen(palette().color(foregroundRole()));
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        style()->drawComplexControl(QStyle::CC_GroupBox, &option, &onPicture, this);
      }
      m_picture = picture;
      m_pictureTitle = title();
    }
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, m_picture);
  }

  void changeEvent(QEvent* event) override {
    m_picture = QPixmap();  // a new palette, font, style or state
    QGroupBox::changeEvent(event);
  }

 private:
  QPixmap m_picture;
  QString m_pictureTitle;
};

class DialogWidget : public QWidget {
 public:
  DialogWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  }

  HWND m_handle = nullptr;
  int m_defaultId = kIdOk;

  // The dialog manager sees the keys of the dialog and of every control
  // before the control does.
  void WatchKeys() {
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // The close box, Alt+F4: the dialog decides, as with the system menu's Close.
    event->ignore();
    if (m_handle) SendMessageA(m_handle, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() ||
        platform::ui::detail::IsMinimizingByRequest(this))
      return;
    // The minimise button: the dialog hears of it as the system command, and
    // may hide instead. After the window manager has finished with the change.
    QPointer<DialogWidget> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self && self->m_handle && self->isMinimized())
            SendMessageA(self->m_handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        },
        Qt::QueuedConnection);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    HMENU menu = GetSystemMenu(m_handle, FALSE);
    if (!menu) return;
    const QPoint at = event->globalPos();
    const auto command =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, at.x(), at.y(), 0, m_handle, nullptr));
    if (command && IsWindow(m_handle)) SendMessageA(m_handle, WM_SYSCOMMAND, command, 0);
  }

  void paintEvent(QPaintEvent* event) override {
    // A control repainting itself (a clock text each second) has Qt paint what
    // lies beneath it too; the dialog hears WM_PAINT only when part of its own
    // client area needs painting, as on the platform.
    if (event->region().subtracted(childrenRegion()).isEmpty()) return;
    QPainter painter(this);
    platform::ui::detail::PaintScope scope(m_handle, &painter);
    SendMessageA(m_handle, WM_PAINT, 0, 0);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !m_handle) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    return DialogKey(static_cast<QKeyEvent*>(event), widget);
  }

 private:
  // The dialog manager's keys; the rest go to the controls.
  bool DialogKey(QKeyEvent* key, QWidget* target) {
    const Qt::KeyboardModifiers held =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    switch (key->key()) {
      case Qt::Key_F1:
        // Shift, Ctrl or Alt with F1 asks for no help.
        if (held == Qt::NoModifier) SendMessageA(m_handle, WM_HELP, 0, 0);
        return true;
      case Qt::Key_Escape:
        if (held != Qt::NoModifier) return false;
        Command(kIdCancel);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: {
        if (held != Qt::NoModifier) return false;
        QWidget* control = ControlOf(target, this);
        Command(qobject_cast<QPushButton*>(control) ? ControlId(control) : m_defaultId);
        return true;
      }
      default:
        return false;
    }
  }

  void Command(int id) {
    SendMessageA(m_handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(m_handle, id)));
  }
};

QWidget* MakeControl(const res::DialogItemResource& item, QWidget* dialog, HWND dialogHandle) {
  QWidget* widget = nullptr;
  if (IsPushButton(item)) {
    auto* button = new QPushButton(FromText(item.text), dialog);
    button->setAutoDefault(false);
    button->setDefault((item.style & 0xF) == BS_DEFPUSHBUTTON);
    const int id = static_cast<int>(item.id);
    QObject::connect(button, &QPushButton::clicked, button, [dialogHandle, id, button] {
      SendMessageA(dialogHandle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                   reinterpret_cast<LPARAM>(platform::ui::HandleFromWidget(button)));
    });
    widget = button;
  } else if (IsClass(item, "BUTTON") && (item.style & 0xF) == BS_GROUPBOX) {
    widget = new GroupBoxWidget(FromText(item.text), dialog);
  } else if (IsClass(item, "EDIT")) {
    auto* edit = new QLineEdit(FromText(item.text), dialog);
    edit->setFrame((item.style & WS_BORDER) != 0);
    widget = edit;
  } else if (IsClass(item, "COMBOBOX")) {
    auto* combo = new ComboBoxWidget(dialog, dialogHandle, static_cast<int>(item.id));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setEditText(FromText(item.text));
    widget = combo;
  } else if (IsClass(item, "STATIC") && (item.style & 0xF) == SS_ICON) {
    auto* label = new QLabel(dialog);
    const QImage image = platform::ui::IconImage(
        LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(static_cast<WORD>(item.icon))),
        32);
    label->setPixmap(QPixmap::fromImage(image));
    widget = label;
  } else {
    auto* label = new QLabel(dialog);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // No background of its own, as the platform's statics: the text sits on
    // what lies beneath it, the dialog or a group box's fill.
    SetLabelText(label, item.text ? item.text : "");
    widget = label;
  }
  widget->setProperty(kControlIdProperty, static_cast<int>(item.id));
  widget->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
  return widget;
}

void Place(QWidget* widget, const res::DialogItemResource& item, const DialogUnits& units) {
  QRect rect = ToPixels(units, item.x, item.y, item.cx, item.cy);
  if (qobject_cast<QComboBox*>(widget)) {
    // The template's height is the field's with its list dropped down.
    const int field = widget->sizeHint().height();
    const int listItems = std::max(1, (rect.height() - field) / QFontMetrics(widget->font()).height());
    static_cast<QComboBox*>(widget)->setMaxVisibleItems(listItems);
    rect.setHeight(field);
  } else if (IsClass(item, "STATIC") && (item.style & 0xF) == SS_ICON) {
    rect.setSize(QSize(32, 32));
  }
  widget->setGeometry(rect);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setProperty(kTemplateWidth, rect.width());
    FitLabel(label);
  }
}

// What the dialog's kind does with what its procedure leaves.
LRESULT DialogDefault(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  QWidget* widget = platform::ui::WidgetFromHandle(dialog);
  switch (message) {
    case WM_CLOSE:
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kIdCancel, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, kIdCancel)));
      return 0;
    case WM_SETICON: {
      HICON icon = reinterpret_cast<HICON>(lParam);
      const char* name = wParam == ICON_BIG ? "horalinkBigIcon" : "horalinkSmallIcon";
      auto previous = widget ? widget->property(name).value<quintptr>() : 0;
      if (widget) {
        widget->setProperty(name, QVariant::fromValue(reinterpret_cast<quintptr>(icon)));
        // One icon for the window: the large picture scales best for the task bar.
        QIcon shown = platform::ui::IconToQIcon(icon);
        if (!shown.isNull()) widget->setWindowIcon(shown);
      }
      return static_cast<LRESULT>(previous);
    }
    case WM_ICONERASEBKGND:
    case WM_PAINT:
      // Qt paints the background and the controls itself.
      return 0;
    default:
      return platform::ui::GenericWindowProcedure(dialog, message, wParam, lParam);
  }
}

void AppendSystemItem(HMENU menu, UINT command, const char* text) {
  AppendMenuA(menu, MF_STRING, command, text);
}

HMENU MakeSystemMenu(unsigned long style) {
  HMENU menu = CreatePopupMenu();
  if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
    AppendSystemItem(menu, SC_RESTORE, "&Restore");
    AppendSystemItem(menu, SC_MOVE, "&Move");
    AppendSystemItem(menu, SC_SIZE, "&Size");
    AppendSystemItem(menu, SC_MINIMIZE, "Mi&nimize");
    AppendSystemItem(menu, SC_MAXIMIZE, "Ma&ximize");
  } else {
    AppendSystemItem(menu, SC_MOVE, "&Move");
  }
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendSystemItem(menu, SC_CLOSE, "&Close\tAlt+F4");
  return menu;
}

void Center(QWidget* window, QWidget* over) {
  QRect area = over ? over->frameGeometry() : QRect();
  if (area.isEmpty())
    if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
  if (area.isEmpty()) return;
  QRect frame = window->frameGeometry();
  frame.moveCenter(area.center());
  window->move(frame.topLeft());
}

}  // namespace

namespace platform::ui {

DialogUnits DialogBaseUnits(HWND dialog) {
  const DialogState* state = FindDialog(dialog);
  return state ? state->units : DialogUnits{};
}

}  // namespace platform::ui

HWND CreateDialogFromTemplate(UINT templateId, HWND owner, WindowProcedure procedure) {
  const res::DialogResource* resource = res::FindDialog(templateId);
  if (!resource || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;

  QWidget* ownerWidget = platform::ui::WidgetFromHandle(owner);
  if (ownerWidget) ownerWidget = ownerWidget->window();
  Qt::WindowFlags flags = (ownerWidget ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
  if (resource->style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint;
  if (resource->style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  auto* widget = new DialogWidget(ownerWidget, flags);
  if (ownerWidget) widget->setWindowModality(Qt::WindowModal);
  widget->setWindowTitle(FromText(resource->caption));
  // The template's font by its size; the face is the desktop's sans-serif.
  QFont font = QApplication::font();
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(resource->pointSize);
  widget->setFont(font);

  DialogState state;
  state.resource = resource;
  state.units = UnitsOf(font);
  const QRect client = ToPixels(state.units, 0, 0, resource->cx, resource->cy);
  widget->setFixedSize(client.size());

  // The caller's procedure first; the layer lets go of the dialog after it.
  auto bound = [procedure](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    const LRESULT result = procedure ? procedure(window, message, wParam, lParam)
                                     : DefWindowProcA(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      if (DialogState* dialogState = FindDialog(window)) {
        if (dialogState->systemMenu) DestroyMenu(dialogState->systemMenu);
        if (dialogState->loop) dialogState->loop->exit();
      }
      Dialogs().erase(window);
      if (QWidget* picture = platform::ui::WidgetFromHandle(window)) picture->deleteLater();
    }
    return result;
  };
  HWND dialog = platform::ui::CreateWindowHandle(bound, nullptr, widget);
  platform::ui::SetDefaultProcedure(dialog, DialogDefault);
  platform::ui::SetOwner(dialog, owner);
  widget->m_handle = dialog;
  Dialogs()[dialog] = state;

  QWidget* firstTabStop = nullptr;
  QWidget* groupBox = nullptr;
  for (std::size_t i = 0; i < resource->count; ++i) {
    const res::DialogItemResource& item = resource->items[i];
    QWidget* control = MakeControl(item, widget, dialog);
    Place(control, item, state.units);
    HWND handle = platform::ui::CreateWindowHandle(ControlProcedure(control), dialog, control);
    Dialogs()[dialog].controls.emplace(static_cast<int>(item.id), handle);
    if ((item.style & 0xF) == BS_DEFPUSHBUTTON && IsPushButton(item))
      widget->m_defaultId = static_cast<int>(item.id);
    if (!firstTabStop && (item.style & WS_TABSTOP)) firstTabStop = control;
    if (qobject_cast<QGroupBox*>(control)) groupBox = control;
  }
  // A group box frames the controls it surrounds; it never covers them.
  if (groupBox) groupBox->lower();
  widget->WatchKeys();
  Center(widget, ownerWidget);

  const LRESULT focus = SendMessageA(dialog, WM_INITDIALOG, 0, 0);
  if (!IsWindow(dialog)) return nullptr;
  if (focus && firstTabStop) {
    firstTabStop->setFocus(Qt::TabFocusReason);
  } else if (!focus && !widget->focusWidget()) {
    // FALSE: the dialog has set the focus itself, or wants none on a control;
    // Qt would otherwise hand it to the first control when the window activates.
    widget->setFocus(Qt::OtherFocusReason);
  }
  if (resource->style & WS_VISIBLE) widget->show();
  return dialog;
}

INT_PTR RunModalLoop(HWND dialog) {
  DialogState* state = FindDialog(dialog);
  if (!state) return -1;
  if (!state->ended) {
    if (!IsWindowVisible(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
    QEventLoop loop;
    state->loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    state = FindDialog(dialog);
    if (!state) return -1;
    state->loop = nullptr;
  }
  return state->result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogState* state = FindDialog(dialog);
  if (!state) return FALSE;
  state->ended = true;
  state->result = result;
  if (state->loop) state->loop->exit();
  return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
  const DialogState* state = FindDialog(dialog);
  if (!state) return nullptr;
  auto it = state->controls.find(id);
  return it != state->controls.end() ? it->second : nullptr;
}

int GetDlgCtrlID(HWND control) { return ControlId(platform::ui::WidgetFromHandle(control)); }

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int maxCount) {
  HWND control = GetDlgItem(dialog, id);
  if (!control) {
    if (buffer && maxCount > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(control, buffer, maxCount));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

HMENU GetSystemMenu(HWND window, BOOL revert) {
  DialogState* state = FindDialog(window);
  if (!state || !(state->resource->style & WS_SYSMENU)) return nullptr;
  if (revert) {
    if (state->systemMenu) DestroyMenu(state->systemMenu);
    state->systemMenu = nullptr;
    return nullptr;
  }
  if (!state->systemMenu) state->systemMenu = MakeSystemMenu(state->resource->style);
  return state->systemMenu;
}
