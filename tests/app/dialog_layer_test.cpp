// Dialogs built from the program's templates: controls and their messages,
// sizes in dialog units, the tab order, and the dialog manager's keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "framework/ui/dialog.h"
#include "ui_test_support.h"
#include "win32/ui/dialog.h"
#include "win32/ui/window.h"
#include "win32/ui/window_table.h"

namespace {

// These tests open real dialog templates modally and inspect them from inside the modal loop.
// RunDialog calls a test's steps from a timer once the window is visible, then posts IDCANCEL if
// the dialog is still open. RecordingDialog notes the commands, help requests and paints that
// reach it and passes on only what the dialog needs to live and close. Messages go in through
// control ids, while results are read both as control text and from the Qt widgets behind the
// handles. Anything posted has to be delivered before a count or a list is checked.
constexpr int kStart = 57671;
constexpr int kHelp = 57670;

// The main dialog's template with no program behind it: it keeps the commands
// and help requests that reach it.
class RecordingDialog : public CDialog {
 public:
  RecordingDialog() : CDialog(102) {}
  std::vector<WPARAM> m_commands;
  int m_helpRequests = 0;
  int m_paints = 0;

 protected:
  // IDCANCEL is the one command that is recorded and still handed to the base class, because
  // RunDialog closes the dialog with it. Other commands stop here, IDOK included, so a key or
  // click leaves its trace without ending the run. Only the low word, the control's id, is kept;
  // the notification code is dropped.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Counted but not consumed: the base class still has to handle the paint.
    if (message == WM_PAINT) ++m_paints;
    if (message == WM_COMMAND) {
      m_commands.push_back(LOWORD(wParam));
      if (LOWORD(wParam) != IDCANCEL) return 0;
    }
    if (message == WM_HELP) {
      ++m_helpRequests;
      return TRUE;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }
};

QWidget* Control(const CWnd& dialog, int id) {
  return platform::ui::WidgetFromHandle(GetDlgItem(dialog.GetSafeHwnd(), id));
}

// The text travels as the LPARAM, and stays null for messages that take none.
LRESULT Combo(CWnd& dialog, UINT message, WPARAM wParam, const char* text = nullptr) {
  return dialog.SendDlgItemMessage(1001, message, wParam, reinterpret_cast<LPARAM>(text));
}

TEST(DialogLayer, TheComboBoxListsWithoutChoosingAndFindsThePlatformsWay) {
  RecordingDialog dlg;
  RunDialog<RecordingDialog>(dlg, [](RecordingDialog& d) {
    // The items get indexes 0 to 3 in this order, and the searches below rely on it. The
    // lower-case com10 at index 2 is there to show that case is ignored.
    for (const char* item : {"COM1", "COM2", "com10", "COM3"})
      Combo(d, CB_ADDSTRING, 0, item);
    EXPECT_EQ(Combo(d, CB_GETCOUNT, 0), 4);
    EXPECT_EQ(Combo(d, CB_GETCURSEL, 0), CB_ERR) << "adding chooses nothing";
    EXPECT_EQ(ControlText(d, 1001), "");

    // An index of -1 starts the search at the first item. The match is on the beginning of an
    // item, so "COM1" fits both COM1 and com10, and the starting point decides which is found.
    EXPECT_EQ(Combo(d, CB_FINDSTRING, static_cast<WPARAM>(-1), "COM1"), 0);
    EXPECT_EQ(Combo(d, CB_FINDSTRING, 0, "COM1"), 2) << "after item 0: com10, case ignored";
    // The search begins after item 2, finds no match in COM3, wraps round and ends at item 0.
    EXPECT_EQ(Combo(d, CB_FINDSTRING, 2, "COM1"), 0) << "round to the start";
    EXPECT_EQ(Combo(d, CB_FINDSTRING, static_cast<WPARAM>(-1), "COM4"), CB_ERR);

    EXPECT_EQ(Combo(d, CB_SETCURSEL, 3), 3);
    EXPECT_EQ(ControlText(d, 1001), "COM3");
    d.SetDlgItemText(1001, "/dev/ttyUSB0");  // typed into the field
    EXPECT_EQ(ControlText(d, 1001), "/dev/ttyUSB0");
    // An index past the last item is an error that also clears the choice, and the typed text goes
    // with it.
    EXPECT_EQ(Combo(d, CB_SETCURSEL, 9), CB_ERR);
    EXPECT_EQ(ControlText(d, 1001), "");
  });
}

TEST(DialogLayer, StaticsKeepTheirTextAsGivenAndEditsAcceptAnyText) {
  RecordingDialog dlg;
  RunDialog<RecordingDialog>(dlg, [](RecordingDialog& d) {
    // The trailing newline has to come back too; a control that trimmed it would fail here.
    d.SetDlgItemText(1022, "Tue Mar 09 14:05:07 1999\n");
    EXPECT_EQ(ControlText(d, 1022), "Tue Mar 09 14:05:07 1999\n");
    d.SetDlgItemText(1000, "-5 x");
    EXPECT_EQ(ControlText(d, 1000), "-5 x");
    EXPECT_EQ(ControlText(d, kStart), "&Start");
  });
}

TEST(DialogLayer, ControlsArePlacedInDialogUnitsAndTabInTemplateOrder) {
  RecordingDialog dlg;
  RunDialog<RecordingDialog>(dlg, [](RecordingDialog& d) {
    const platform::ui::DialogUnits units = platform::ui::DialogBaseUnits(d.m_hWnd);
    // A base unit of zero would turn the expected sizes below into zeros and make the comparisons
    // meaningless.
    ASSERT_GT(units.averageWidth, 0);
    ASSERT_GT(units.height, 0);
    // Horizontal units are quarters of the average character width, vertical ones eighths of the
    // character height, rounded to the nearest pixel with halves going up. With an average width
    // of 6, 83 units give (498 + 2) / 4 = 125.
    auto dlu = [](int value, int base, int per) { return (value * base + per / 2) / per; };
    const QRect edit = Control(d, 1000)->geometry();  // 96, 32, 83, 12
    EXPECT_EQ(edit, QRect(dlu(96, units.averageWidth, 4), dlu(32, units.height, 8),
                          dlu(83, units.averageWidth, 4), dlu(12, units.height, 8)));
    RECT rect;
    d.GetClientRect(&rect);
    EXPECT_EQ(rect.right, dlu(273, units.averageWidth, 4));
    EXPECT_EQ(rect.bottom, dlu(151, units.height, 8));

    EXPECT_EQ(platform::ui::WidgetFromHandle(d.m_hWnd)->focusWidget(), Control(d, kHelp))
        << "the first tab stop";
    std::vector<int> order;
    QWidget* widget = Control(d, kHelp);
    for (int i = 0; i < 6; ++i) {
      // The widget in the focus chain may be an inner part of a control, so the walk climbs to the
      // nearest ancestor that carries a control id and records that one.
      for (QWidget* at = widget; at; at = at->parentWidget())
        if (at->property("horalinkControlId").isValid()) {
          order.push_back(at->property("horalinkControlId").toInt());
          break;
        }
      // Steps to the next real tab stop, passing over widgets that take no focus or are hidden.
      // Direct children of a combo box, such as its line edit, are skipped as well, or the combo
      // box would be listed twice.
      do widget = widget->nextInFocusChain();
      while (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible() ||
             (widget->parentWidget() && qobject_cast<QComboBox*>(widget->parentWidget())));
    }
    EXPECT_EQ(order, (std::vector<int>{kHelp, 1001, 1000, kStart, 57672, 57673}));
  });
}

// The colour that covers most of `area`: a text's background, around its glyphs.
QString CommonestColour(const QImage& picture, const QRect& area) {
  std::map<QRgb, int> counts;
  // QRect's bottom and right are the last pixels inside it, hence the inclusive bounds. The area
  // must lie within the picture.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[picture.pixel(x, y)];
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  // An empty area counts no pixels and gives a null string, which equals no colour name.
  return most == counts.end() ? QString() : QColor(most->first).name();
}

// The largest difference of one colour channel between two pictures of one size.
int LargestDifference(const QImage& a, const QImage& b) {
  // Pictures of different sizes can't be compared pixel by pixel; 255, the most a channel can
  // differ, fails any smaller tolerance.
  if (a.size() != b.size()) return 255;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      // Alpha is left out. Pixels (10, 20, 30) and (12, 15, 30) differ by 2, 5 and 0, so they
      // raise the result to at least 5.
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q))});
    }
  return largest;
}

// Statics have no background of their own, as on the platform: inside the group
// box their texts sit on its fill, never on patches of the window's colour.
TEST(DialogLayer, StaticsInAGroupBoxShowItsFillAroundTheirText) {
  RecordingDialog dlg;
  RunDialog<RecordingDialog>(dlg, [](RecordingDialog& d) {
    d.SetDlgItemText(1022, "Wed Dec 16 03:02:07 2026\n");
    d.SetDlgItemText(1021, "Wed Dec 16 03:02:07 2026\n");
    QWidget* dialog = platform::ui::WidgetFromHandle(d.m_hWnd);
    auto* group = dialog->findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    const QImage picture = dialog->grab().toImage();
    const int besideLabels = group->x() + 6;  // inside the frame, left of every label
    const QString window = QColor(picture.pixel(2, 2)).name();

    int inGroup = 0;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (!group->geometry().contains(label->geometry())) continue;
      ++inGroup;
      SCOPED_TRACE(label->text().toStdString());
      // The fill is sampled at the label's own height, so a fill that is shaded from top to bottom
      // is still compared with the right shade.
      const QString fill = QColor(picture.pixel(besideLabels, label->geometry().center().y())).name();
      ASSERT_NE(fill, window) << "the style paints the group box as the window: nothing to tell apart";
      EXPECT_EQ(CommonestColour(picture, label->geometry()), fill);
    }
    EXPECT_EQ(inGroup, 6) << "three names and three values";

    // The group box itself looks as a plain one does, its title in the dialog's
    // font (to a step of blending on its frame's soft edge).
    QGroupBox plain(group->title(), dialog);
    // The same geometry gives pictures of the same size, without which the comparison would report
    // 255.
    plain.setGeometry(group->geometry());
    EXPECT_LE(LargestDifference(group->grab().toImage(), plain.grab().toImage()), 2);
  });
}

// Counts the events of one kind that reach a widget.
class EventCounter : public QObject {
 public:
  // The filter sees events sent to this widget itself, not those sent to its children.
  EventCounter(QWidget* widget, QEvent::Type type) : m_type(type) { widget->installEventFilter(this); }
  int m_count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == m_type) ++m_count;
    // False lets the event go on to the widget, so counting changes nothing.
    return false;
  }

 private:
  QEvent::Type m_type;
};

// Paints `area` of the window as the screen would, into a picture.
void Paint(QWidget* window, const QRect& area) {
  QPixmap picture(window->size());
  window->render(&picture, QPoint(), QRegion(area));
}

// The clock's texts change every second: that repaints the two texts and
// nothing else, neither the dialog's own picture nor its layout.
TEST(DialogLayer, ANewStaticTextRepaintsTheStaticAlone) {
  RecordingDialog dlg;
  RunDialog<RecordingDialog>(dlg, [](RecordingDialog& d) {
    QWidget* dialog = platform::ui::WidgetFromHandle(d.m_hWnd);
    QWidget* gmt = Control(d, 1021);
    d.SetDlgItemText(1021, "Wed Dec 16 03:02:07 2026\n");  // the first tick may widen it
    // Any layout work from the first text is finished here, before the size is noted and the
    // counters are installed.
    DeliverPosted();
    const QSize size = gmt->size();

    EventCounter layouts(dialog, QEvent::LayoutRequest);
    EventCounter painted(dialog, QEvent::Paint);
    for (const char* time : {"Wed Dec 16 03:02:08 2026\n", "Wed Dec 16 03:02:59 2026\n"}) {
      d.SetDlgItemText(1021, time);
      // Both counts are taken afresh for each text, so the checks below concern this one repaint.
      const int paints = d.m_paints;
      const int beneath = painted.m_count;
      Paint(dialog, gmt->geometry());
      EXPECT_GT(painted.m_count, beneath) << "the dialog is painted beneath the text";
      EXPECT_EQ(d.m_paints, paints) << "no WM_PAINT for a control's own repaint";
      EXPECT_EQ(gmt->size(), size);
    }
    // Layout requests are posted, so one caused by the new texts would only be counted after this
    // delivery.
    DeliverPosted();
    EXPECT_EQ(layouts.m_count, 0);

    d.SetDlgItemText(1021, "A longer text than the template was drawn for, by far");
    EXPECT_GT(gmt->width(), size.width()) << "a text that needs more room still gets it";
    const int paints = d.m_paints;
    Paint(dialog, dialog->rect());
    EXPECT_EQ(d.m_paints, paints + 1) << "the dialog's own area";
  });
}

struct KeyCase {
  const char* label;
  int focus;  // the control with the focus
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  std::vector<WPARAM> commands;
  int helpRequests;
};

class DialogKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DialogKeyTest, TheDialogManagerTurnsKeysIntoCommands) {
  const KeyCase& c = GetParam();
  RecordingDialog dlg;
  std::vector<WPARAM> commands;
  RunDialog<RecordingDialog>(dlg, [&](RecordingDialog& d) {
    QWidget* focus = Control(d, c.focus);
    // A combo box's typing focus is in its line edit, so the key is sent there, as a user's would
    // be.
    if (auto* combo = qobject_cast<QComboBox*>(focus)) focus = combo->lineEdit();
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QApplication::sendEvent(focus, &press);
    DeliverPosted();
    // Copied before the steps return, because RunDialog then posts an IDCANCEL that would be
    // recorded too and end up in the list of any case that leaves the dialog open.
    commands = d.m_commands;
  });
  EXPECT_EQ(commands, c.commands);
  EXPECT_EQ(dlg.m_helpRequests, c.helpRequests);
}

// Return in a field or the combo box gives the default button's command, while Enter on a button
// gives that button's own. F1 counts as a help request only without a modifier.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(
        KeyCase{"EnterInTheFieldPressesTheDefaultButton", 1000, Qt::Key_Return, Qt::NoModifier,
                {kStart}, 0},
        KeyCase{"EnterOnAButtonPressesIt", 57673, Qt::Key_Enter, Qt::NoModifier, {57673}, 0},
        KeyCase{"EnterInTheComboBox", 1001, Qt::Key_Return, Qt::NoModifier, {kStart}, 0},
        KeyCase{"F1AsksForHelp", 1000, Qt::Key_F1, Qt::NoModifier, {}, 1},
        KeyCase{"ShiftF1AsksNothing", 1000, Qt::Key_F1, Qt::ShiftModifier, {}, 0},
        KeyCase{"CtrlF1AsksNothing", 1001, Qt::Key_F1, Qt::ControlModifier, {}, 0},
        KeyCase{"AltF1AsksNothing", kHelp, Qt::Key_F1, Qt::AltModifier, {}, 0},
        KeyCase{"EscapeCancels", 1000, Qt::Key_Escape, Qt::NoModifier, {IDCANCEL}, 0}),
    fixtures::ByLabel());

TEST(DialogLayer, AnOwnedDialogBlocksItsOwnerAndEndsWithItsOwnCode) {
  RecordingDialog owner;
  RunDialog<RecordingDialog>(owner, [](RecordingDialog& o) {
    // A plain CDialog is needed here: RecordingDialog would swallow IDOK and the box would not
    // close on it.
    CDialog about(100, &o);
    // This modal run is nested in the owner's. The owner's poll timer was stopped before its steps
    // began, so they are not entered again meanwhile.
    const INT_PTR result = RunDialog<CDialog>(about, [&](CDialog& a) {
      QWidget* box = platform::ui::WidgetFromHandle(a.m_hWnd);
      EXPECT_EQ(box->windowModality(), Qt::WindowModal);
      EXPECT_EQ(box->parentWidget(), platform::ui::WidgetFromHandle(o.m_hWnd));
      EXPECT_EQ(box->windowTitle(), "About Horalink");
      PressKey(box, Qt::Key_Return);  // the OK button is the default
    });
    // IDOK shows that the key ended the box, rather than the IDCANCEL RunDialog posts to one left
    // open.
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(o.IsWindowVisible());
  });
}

}  // namespace
