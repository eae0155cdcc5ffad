// The user-interface layer: windows and messages, timers, icons, menus, the
// notification area and message boxes.
#include <gtest/gtest.h>

#include <QColor>
#include <QCursor>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSystemTrayIcon>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/ui/menu.h"
#include "framework/winapp.h"
#include "res/dialog_styles.h"
#include "res/resources.h"
#include "res/ui_resources.h"
#include "ui_test_support.h"
#include "win32/ui/icon.h"
#include "win32/ui/icon_image.h"
#include "win32/ui/menu.h"
#include "win32/ui/message_box.h"
#include "win32/ui/shell.h"
#include "win32/ui/shell_seam.h"
#include "win32/ui/timer.h"
#include "win32/ui/window.h"

namespace {

// An application-private number, apart from the WM_USER that Record() uses for tray callbacks, so
// a probe is not mistaken for a callback or a system message.
constexpr UINT kProbe = WM_USER + 7;

// ---- windows and messages ----

TEST(UiWindows, SendReachesItsWindowAndBroadcastReachesTopLevelWindowsOnly) {
  RecordingWnd first, second;
  RecordingWnd child(first.m_hWnd);
  // WindowProc gives m_reply back for whatever arrives. 42 differs from the default 0, so the
  // result below can only have come through this window's own procedure.
  first.m_reply = 42;

  EXPECT_EQ(SendMessageA(first.m_hWnd, kProbe, 7, -9), 42);
  // The whole record is compared, so this also proves that creating the window and its child left
  // no message behind.
  EXPECT_EQ(first.m_messages, (std::vector<Message>{{kProbe, 7, -9}}));
  EXPECT_TRUE(second.m_messages.empty());

  RecordingWnd gone;
  // The handle is copied first because destroying the window clears m_hWnd; the call below has to
  // use the stale value, not null.
  HWND goneHandle = gone.m_hWnd;
  ASSERT_TRUE(gone.DestroyWindow());
  EXPECT_EQ(SendMessageA(goneHandle, kProbe, 0, 0), 0);

  // The child was made with first as its parent, so it is not a top-level window and the broadcast
  // has to pass it by.
  SendMessageA(HWND_BROADCAST, WM_TIMECHANGE, 0, 0);
  EXPECT_EQ(first.Received(WM_TIMECHANGE).size(), 1u);
  EXPECT_EQ(second.Received(WM_TIMECHANGE).size(), 1u);
  EXPECT_TRUE(child.Received(WM_TIMECHANGE).empty());
  EXPECT_TRUE(gone.Received(WM_TIMECHANGE).empty());
}

TEST(UiWindows, PostedMessageArrivesFromTheEventLoopUnlessItsWindowHasGone) {
  RecordingWnd stays, leaves;
  ASSERT_TRUE(stays.PostMessage(kProbe, 1, 2));
  ASSERT_TRUE(leaves.PostMessage(kProbe, 3, 4));
  ASSERT_TRUE(PostMessageA(HWND_BROADCAST, WM_TIMECHANGE, 0, 0));
  // Posting only queues. Nothing may arrive before DeliverPosted() runs the queue.
  EXPECT_TRUE(stays.m_messages.empty());

  // The window goes while its message is still queued. It also records its own destruction
  // messages, which is why the check below filters for kProbe instead of expecting an empty
  // record.
  leaves.DestroyWindow();
  DeliverPosted();
  // The window's own message was posted before the broadcast, and the two have to arrive in that
  // order.
  EXPECT_EQ(stays.m_messages, (std::vector<Message>{{kProbe, 1, 2}, {WM_TIMECHANGE, 0, 0}}));
  EXPECT_TRUE(leaves.Received(kProbe).empty());
  EXPECT_FALSE(PostMessageA(leaves.m_hWnd, kProbe, 0, 0));  // the object holds no window now
}

// Posting is the one call other threads make (a worker telling its window it
// is done): many threads at once, each message delivered once on the user
// interface's thread, in each thread's order; one for a window gone is dropped.
TEST(UiWindows, OtherThreadsPostToAWindowAndNothingReachesAWindowGone) {
  RecordingWnd stays, leaves;
  const HWND gone = leaves.m_hWnd;
  leaves.DestroyWindow();
  const std::thread::id uiThread = std::this_thread::get_id();
  std::vector<std::thread::id> deliveredOn;
  // The callback runs inside WindowProc, so the identifier it stores is that of the delivering
  // thread, not of the thread that posted.
  stays.m_onMessage = [&](const Message&) { deliveredOn.push_back(std::this_thread::get_id()); };
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> posters;
  // The thread number t is captured by value because the loop goes on changing it; the rest is
  // captured by reference and outlives the threads, which are joined below.
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each message carries its origin: wParam is the posting thread, lParam its place in that
        // thread's sequence.
        EXPECT_TRUE(PostMessageA(stays.m_hWnd, kProbe, static_cast<WPARAM>(t), i));
        // The result is left unchecked here; what counts is that nothing is delivered to the
        // window gone.
        PostMessageA(gone, kProbe, static_cast<WPARAM>(t), i);
      }
    });
  // All posting has to be over before the queue is run, or the count of 4 * 50 = 200 below would
  // depend on timing.
  for (std::thread& poster : posters) poster.join();
  DeliverPosted();
  ASSERT_EQ(stays.m_messages.size(), std::size_t{kThreads * kEach});
  // next[t] is the lParam expected next from thread t. Messages of different threads may
  // interleave freely, but those of thread 2, say, must read 0, 1, 2 and so on up to 49.
  std::vector<LPARAM> next(kThreads, 0);
  for (const Message& m : stays.m_messages) {
    // Stops the test before an unexpected wParam could index past the end of next.
    ASSERT_LT(m.wParam, std::size_t{kThreads});
    EXPECT_EQ(m.lParam, next[m.wParam]++) << "thread " << m.wParam << "'s order";
  }
  for (const std::thread::id id : deliveredOn) EXPECT_EQ(id, uiThread);
  EXPECT_TRUE(leaves.Received(kProbe).empty());
}

TEST(UiWindows, DestroyWindowTellsTheWindowThenThoseBelowItAndLetsGoOfThem) {
  std::vector<std::pair<char, UINT>> order;
  RecordingWnd parent;
  RecordingWnd child(parent.m_hWnd);
  RecordingWnd grandchild(child.m_hWnd);
  const std::vector<std::pair<char, RecordingWnd*>> windows = {
      {'P', &parent}, {'C', &child}, {'G', &grandchild}};
  // The name is copied into each lambda, since the loop's binding ends with its iteration while
  // the callback runs later, during DestroyWindow.
  for (auto [name, window] : windows)
    window->m_onMessage = [&order, name = name](const Message& m) {
      order.emplace_back(name, m.message);
    };
  // Copied beforehand, because afterwards the objects hold null and the old handles could no
  // longer be asked about.
  const HWND handles[] = {parent.m_hWnd, child.m_hWnd, grandchild.m_hWnd};

  ASSERT_TRUE(parent.DestroyWindow());

  // WM_DESTROY travels from the parent down, WM_NCDESTROY from the deepest window up, so a parent
  // gets its last message only after those below it have had theirs.
  const std::vector<std::pair<char, UINT>> expected = {
      {'P', WM_DESTROY},   {'C', WM_DESTROY},   {'G', WM_DESTROY},
      {'G', WM_NCDESTROY}, {'C', WM_NCDESTROY}, {'P', WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND handle : handles) EXPECT_FALSE(IsWindow(handle));
  for (auto [name, window] : windows) EXPECT_EQ(window->m_hWnd, nullptr) << name;
  EXPECT_FALSE(DestroyWindow(handles[0]));
}

// ---- timers ----

// Runs the event loop, looking each time it is idle, until `done`. The guard
// only keeps a broken timer from hanging the test program.
void RunEventLoopUntil(const std::function<bool()>& done) {
  // Declared before the timers, so that it outlives both connections that call quit() on it.
  QEventLoop loop;
  QTimer poll, guard;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
  // A zero interval makes the timer fire each time the loop has worked through its pending events,
  // so the condition is looked at again after each round.
  poll.start(0);
  // After 30 seconds the loop ends whether or not the condition holds, and the caller is not told
  // which. Tests therefore have to check the condition again themselves.
  guard.start(30000);
  loop.exec();
}

// A timer function is a plain function pointer and cannot capture anything, so RecordTick leaves
// its findings in globals. A null window means that no tick has come yet.
HWND g_tickWindow = nullptr;
UINT_PTR g_tickId = 0;
void RecordTick(HWND window, UINT message, UINT_PTR id, DWORD) {
  // Another message number would leave the globals untouched, so the waiting test would run into
  // the guard and then fail.
  if (message == WM_TIMER) {
    g_tickWindow = window;
    g_tickId = id;
  }
}

TEST(UiTimers, TicksReachTheWindowAsWmTimerWithTheIdentifierUntilKilled) {
  RecordingWnd window;
  ASSERT_EQ(window.SetTimer(5, 10, nullptr), 5u);
  // Two ticks, not one, show that the timer repeats by itself.
  RunEventLoopUntil([&] { return window.Received(WM_TIMER).size() >= 2; });
  ASSERT_GE(window.Received(WM_TIMER).size(), 2u);
  // The identifier arrives in wParam; lParam is 0 because no timer function was given.
  for (const Message& tick : window.Received(WM_TIMER)) EXPECT_EQ(tick, (Message{WM_TIMER, 5, 0}));

  EXPECT_TRUE(window.KillTimer(5));
  // Killing succeeds once. The same identifier again, and 6, which was never set, both report
  // failure.
  EXPECT_FALSE(window.KillTimer(5));
  EXPECT_FALSE(window.KillTimer(6));
}

TEST(UiTimers, ATimerFunctionTakesTheTicksInsteadOfTheWindow) {
  RecordingWnd window;
  // Cleared first, since the wait below ends as soon as this is not null and a value left from
  // before would end it at once.
  g_tickWindow = nullptr;
  ASSERT_EQ(window.SetTimer(9, 10, RecordTick), 9u);
  RunEventLoopUntil([] { return g_tickWindow != nullptr; });
  EXPECT_EQ(g_tickWindow, window.m_hWnd);
  EXPECT_EQ(g_tickId, 9u);
  EXPECT_TRUE(window.Received(WM_TIMER).empty());
}

TEST(UiTimers, TimersBelongToLiveWindowsAndEndWithThem) {
  RecordingWnd window;
  // Zero is the failure result, so it cannot serve as an identifier either: both a null window and
  // identifier 0 are refused.
  EXPECT_EQ(SetTimer(nullptr, 1, 1000, nullptr), 0u);
  EXPECT_EQ(window.SetTimer(0, 1000, nullptr), 0u);
  ASSERT_EQ(window.SetTimer(2, 1000, nullptr), 2u);
  ASSERT_EQ(window.SetTimer(2, 500, nullptr), 2u);  // the same timer, restarted

  // Kept so that the calls below name the dead window by its old handle; the object's own is
  // cleared.
  const HWND handle = window.m_hWnd;
  window.DestroyWindow();
  EXPECT_FALSE(KillTimer(handle, 2));
  EXPECT_EQ(SetTimer(handle, 2, 1000, nullptr), 0u);
}

// ---- icons ----

struct IconCase {
  unsigned id;
  int size;
  // Pixel positions within the picture of that size. The two sizes have their own points, which
  // are not simply halved: the face is probed at (8, 16) in the large picture and (3, 9) in the
  // small one.
  QPoint rim, face, hand, bar;
  QColor rimColour, barColour;
};
// GoogleTest finds this by argument type and uses it to describe a failing case in place of a dump
// of its bytes.
void PrintTo(const IconCase& c, std::ostream* out) { *out << "icon " << c.id << " at " << c.size; }

class UiIcons : public ::testing::TestWithParam<IconCase> {};

// Probes of the pictures: a point on the rim, one on the face, one on the hour
// hand (pointing at three) and one where 130's bar crosses the face.
const QColor kBlack(0, 0, 0), kWhite(255, 255, 255), kRed(255, 0, 0), kGreen(0, 128, 0);
// Only 130 has a bar, in the colour of its rim. For 128 and 131 the same point lies on the bare
// face, hence white.
INSTANTIATE_TEST_SUITE_P(
    ProgramIcons, UiIcons,
    ::testing::Values(
        IconCase{128, 32, {16, 1}, {8, 16}, {20, 15}, {10, 10}, kBlack, kWhite},
        IconCase{128, 16, {8, 0}, {3, 9}, {11, 7}, {4, 4}, kBlack, kWhite},
        IconCase{130, 32, {16, 1}, {8, 16}, {20, 15}, {10, 10}, kRed, kRed},
        IconCase{130, 16, {8, 0}, {3, 9}, {11, 7}, {4, 4}, kRed, kRed},
        IconCase{131, 32, {16, 1}, {8, 16}, {20, 15}, {10, 10}, kGreen, kWhite},
        IconCase{131, 16, {8, 0}, {3, 9}, {11, 7}, {4, 4}, kGreen, kWhite}));

TEST_P(UiIcons, LoadsAsASharedIconWithThePictureDescribed) {
  const IconCase& c = GetParam();
  const HICON icon = LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(c.id));
  ASSERT_NE(icon, nullptr);
  // A second load has to give the identical handle, which is what makes the icon shared.
  EXPECT_EQ(LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(c.id)), icon);

  const QImage image = platform::ui::IconImage(icon, c.size);
  ASSERT_EQ(image.size(), QSize(c.size, c.size));
  // Collects the distinct colours of the fully opaque pixels. Transparent ones are left out, so
  // the background does not count towards the limit of 16.
  QSet<QRgb> colours;
  for (int y = 0; y < c.size; ++y)
    for (int x = 0; x < c.size; ++x)
      if (qAlpha(image.pixel(x, y)) == 255) colours.insert(image.pixel(x, y));
  EXPECT_LE(colours.size(), 16);
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "the corners show what lies behind";
  EXPECT_EQ(image.pixelColor(c.rim), c.rimColour);
  EXPECT_EQ(image.pixelColor(c.face), kWhite);
  EXPECT_EQ(image.pixelColor(c.hand), kBlack);
  EXPECT_EQ(image.pixelColor(c.bar), c.barColour);
}

TEST(UiIconsMissing, UnknownNumbersAndForeignModulesGiveNoIcon) {
  // 129 falls in the gap between existing icons, 132 lies just past the last one probed, and 65535
  // is the largest number a WORD holds.
  for (WORD id : {0, 1, 129, 132, 65535})
    EXPECT_EQ(LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(id)), nullptr) << id;
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(128)), nullptr);
  const HICON icon = LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(128));
  // No picture of 24 pixels exists, and the answer is a null image, not one scaled from 16 or 32.
  EXPECT_TRUE(platform::ui::IconImage(icon, 24).isNull());
  EXPECT_EQ(platform::ui::IconToQIcon(icon).availableSizes().size(), 2);
}

// ---- menus ----

std::string MenuString(HMENU menu, UINT position) {
  // Room for 63 characters and the terminator; the longest text compared in these tests, "Set to
  // the &Millisecond", has 23.
  char text[64];
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

TEST(UiMenus, Menu131HoldsTheClockPopupWithItsItemsInOrder) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(131));
  ASSERT_EQ(menu.GetMenuItemCount(), 1u);
  EXPECT_EQ(MenuString(menu.m_hMenu, 0), "Clock");
  EXPECT_EQ(menu.GetMenuItemID(0), 0xFFFFFFFFu);  // it opens a popup
  EXPECT_EQ(menu.GetSubMenu(1), nullptr);

  CMenu* popup = menu.GetSubMenu(0);
  ASSERT_NE(popup, nullptr);
  // Asking twice has to give the same object, so a pointer to the popup stays usable between
  // calls.
  EXPECT_EQ(menu.GetSubMenu(0), popup);
  // Pairs of command and text in menu order. A separator shows as command 0 with an empty text.
  const std::vector<std::pair<UINT, std::string>> expected = {
      {32773, "&Configure"}, {0, ""},      {32771, "&Start"},
      {32772, "S&top"},      {0, ""},      {32775, "&History..."},
      {32776, "Set to the &Millisecond"}, {32777, "Calibrate &Receiver..."}, {0, ""}, {32774, "E&xit"}};
  ASSERT_EQ(popup->GetMenuItemCount(), expected.size());
  for (UINT i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(popup->GetMenuItemID(static_cast<int>(i)), expected[i].first) << i;
    EXPECT_EQ(MenuString(popup->m_hMenu, i), expected[i].second) << i;
  }

  EXPECT_FALSE(DestroyMenu(popup->m_hMenu)) << "a popup goes with its menu";
  // The checks after DestroyMenu go by this copy, to show that the menu itself has ended and not
  // merely the object's hold on it.
  const HMENU handle = menu.m_hMenu;
  EXPECT_TRUE(menu.DestroyMenu());
  EXPECT_EQ(GetMenuItemCount(handle), -1);
  EXPECT_FALSE(DestroyMenu(handle));

  CMenu missing;
  // 130 is the number of an icon; menus are numbered apart, so it finds none.
  EXPECT_FALSE(missing.LoadMenu(130));
}

TEST(UiMenus, DefaultItemAndEditsByPositionAndByCommand) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(131));
  CMenu* popup = menu.GetSubMenu(0);
  const HMENU clock = popup->m_hMenu;

  // The second argument picks the form of the answer: FALSE asks for the command, TRUE for the
  // position. All bits set means that there is no default.
  EXPECT_EQ(GetMenuDefaultItem(clock, FALSE, 0), 0xFFFFFFFFu);
  EXPECT_TRUE(popup->SetDefaultItem(0, TRUE));
  EXPECT_EQ(GetMenuDefaultItem(clock, FALSE, 0), 32773u);
  // Without TRUE the number is a command. 32772 stands at position 3, after 32773, a separator and
  // 32771.
  EXPECT_TRUE(popup->SetDefaultItem(32772));
  EXPECT_EQ(GetMenuDefaultItem(clock, TRUE, 0), 3u);
  EXPECT_FALSE(popup->SetDefaultItem(1, TRUE)) << "a separator";
  // The popup has ten items, so 9 is the last position and 10 the first one past the end.
  EXPECT_FALSE(popup->SetDefaultItem(10, TRUE));

  // By command the search goes into popups; the default follows its item.
  EXPECT_TRUE(menu.DeleteMenu(32771, MF_BYCOMMAND));
  // Removing 32771 from position 2 moved the default item 32772 up from 3 to 2, and it is still
  // the default.
  EXPECT_EQ(GetMenuDefaultItem(clock, TRUE, 0), 2u);
  EXPECT_FALSE(DeleteMenu(clock, 32771, MF_BYCOMMAND));
  // Position 2 now holds the default item itself; deleting it leaves the menu without a default
  // instead of passing the role to a neighbour.
  EXPECT_TRUE(DeleteMenu(clock, 2, MF_BYPOSITION));
  EXPECT_EQ(GetMenuDefaultItem(clock, TRUE, 0), 0xFFFFFFFFu);

  EXPECT_TRUE(AppendMenuA(clock, MF_SEPARATOR, 0, nullptr));
  EXPECT_TRUE(AppendMenuA(clock, MF_STRING, 16, "&About Horalink..."));
  // Ten items less two deleted plus two appended gives ten again. The separators at 1 and 2 are
  // now adjacent and are not merged.
  const std::vector<UINT> ids = {32773, 0, 0, 32775, 32776, 32777, 0, 32774, 0, 16};
  ASSERT_EQ(GetMenuItemCount(clock), static_cast<int>(ids.size()));
  for (UINT i = 0; i < ids.size(); ++i) EXPECT_EQ(GetMenuItemID(clock, static_cast<int>(i)), ids[i]);
  EXPECT_EQ(MenuString(clock, 9), "&About Horalink...");
}

TEST(UiMenus, APopupNeedsAnOwnerWindowAndOfferedFlags) {
  CMenu menu;
  ASSERT_TRUE(menu.LoadMenu(131));
  RecordingWnd owner;
  // Expected never to run. Should a popup open after all, closing it lets TrackPopupMenu return,
  // and the count below reports the failure instead of the test hanging.
  WhenShown never(WhenShown::kPopup, [](QWidget* popup) { popup->close(); });
  // The three calls spoil one argument each, in turn the owner, the flags and the menu, while the
  // other two stay valid.
  EXPECT_FALSE(TrackPopupMenu(menu.GetSubMenu(0)->m_hMenu, 0, 0, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(TrackPopupMenu(menu.GetSubMenu(0)->m_hMenu, 0x0004, 0, 0, 0, owner.m_hWnd, nullptr));
  EXPECT_FALSE(TrackPopupMenu(nullptr, 0, 0, 0, 0, owner.m_hWnd, nullptr));
  EXPECT_EQ(never.Count(), 0);
}

// ---- the notification area ----

NOTIFYICONDATAA Record(HWND window, UINT flags) {
  NOTIFYICONDATAA data{};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = window;
  // Together with the window this identifies the icon: NotifyIconObject() is asked for the same
  // pair.
  data.uID = 131;
  data.uFlags = flags;
  // Filled in whatever the flags say; it takes effect only when NIF_MESSAGE is among them, which
  // the last of the shell tests relies on.
  data.uCallbackMessage = WM_USER;
  data.hIcon = LoadIconA(platform::ui::ProgramInstance(), MAKEINTRESOURCEA(130));
  return data;
}

TEST(UiShell, AnIconIsAddedOnceChangedWhileThereAndRemovedOnce) {
  RecordingWnd owner;
  NOTIFYICONDATAA data = Record(owner.m_hWnd, NIF_ICON);
  // Changing or removing requires an icon added earlier, so both fail on an empty notification
  // area.
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &data));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));

  QSystemTrayIcon* tray = platform::ui::NotifyIconObject(owner.m_hWnd, 131);
  ASSERT_NE(tray, nullptr);
  EXPECT_TRUE(tray->isVisible());
  EXPECT_FALSE(tray->icon().isNull());
  EXPECT_TRUE(tray->toolTip().isEmpty());

  std::strcpy(data.szTip, "Horalink");
  // The flags now name the tip alone. The change shows through the pointer taken earlier, so the
  // existing icon is altered in place and not replaced.
  data.uFlags = NIF_TIP;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
  EXPECT_EQ(tray->toolTip(), "Horalink");

  data.cbSize = 504;  // a later form of the record, which this shell does not know
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  // That this succeeds also shows that the refused call above left the icon where it was.
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
  EXPECT_EQ(platform::ui::NotifyIconObject(owner.m_hWnd, 131), nullptr);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
}

struct ActivationCase {
  QSystemTrayIcon::ActivationReason reason;
  UINT mouseMessage;  // 0: nothing reaches the window
};
void PrintTo(const ActivationCase& c, std::ostream* out) {
  *out << "reason " << c.reason << " as 0x" << std::hex << c.mouseMessage;
}

class UiShellActivation : public ::testing::TestWithParam<ActivationCase> {};

// Each kind of activation is paired with the mouse message that the window should see. Unknown has
// no counterpart and must stay silent.
INSTANTIATE_TEST_SUITE_P(
    Reasons, UiShellActivation,
    ::testing::Values(ActivationCase{QSystemTrayIcon::Context, WM_RBUTTONUP},
                      ActivationCase{QSystemTrayIcon::DoubleClick, WM_LBUTTONDBLCLK},
                      ActivationCase{QSystemTrayIcon::Trigger, WM_LBUTTONUP},
                      ActivationCase{QSystemTrayIcon::MiddleClick, WM_MBUTTONUP},
                      ActivationCase{QSystemTrayIcon::Unknown, 0}));

TEST_P(UiShellActivation, ReachesTheCallbackWindowAsTheCallbackMessage) {
  RecordingWnd owner;
  NOTIFYICONDATAA data = Record(owner.m_hWnd, NIF_ICON | NIF_MESSAGE);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  QSystemTrayIcon* tray = platform::ui::NotifyIconObject(owner.m_hWnd, 131);
  ASSERT_NE(tray, nullptr);

  // Raising Qt's signal directly takes the place of a real click, so the test needs no pointer
  // over a tray icon.
  emit tray->activated(GetParam().reason);
  EXPECT_TRUE(owner.m_messages.empty()) << "posted, as the shell does, not sent";
  DeliverPosted();
  // wParam carries the icon's identifier and lParam the mouse message: Context, for instance, has
  // to arrive as {WM_USER, 131, WM_RBUTTONUP}.
  const std::vector<Message> expected =
      GetParam().mouseMessage
          ? std::vector<Message>{{WM_USER, 131, static_cast<LPARAM>(GetParam().mouseMessage)}}
          : std::vector<Message>{};
  EXPECT_EQ(owner.m_messages, expected);
  // Removed while its window still exists, so that the icon does not outlast this case.
  Shell_NotifyIconA(NIM_DELETE, &data);
}

TEST(UiShell, WithoutNifMessageNoEventReachesTheWindow) {
  RecordingWnd owner;
  NOTIFYICONDATAA data = Record(owner.m_hWnd, NIF_ICON);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
  // Context is a reason that does produce a message in the cases above, so the silence here is due
  // to the missing flag alone.
  emit platform::ui::NotifyIconObject(owner.m_hWnd, 131)->activated(QSystemTrayIcon::Context);
  DeliverPosted();
  EXPECT_TRUE(owner.m_messages.empty());
  Shell_NotifyIconA(NIM_DELETE, &data);
}

// ---- the cursor ----

TEST(UiCursor, GetCursorPosReadsThePointer) {
  // The two coordinates differ, so swapped axes would be noticed.
  QCursor::setPos(123, 77);
  POINT point{};
  ASSERT_TRUE(GetCursorPos(&point));
  EXPECT_EQ(point.x, 123);
  EXPECT_EQ(point.y, 77);
  EXPECT_FALSE(GetCursorPos(nullptr));
}

// ---- message boxes ----

struct BoxCase {
  // Becomes part of the test's name, so it may hold only characters that GoogleTest accepts there.
  const char* name;
  UINT type;
  const char* caption;  // given to MessageBoxA; null: none
  QMessageBox::StandardButton press;
  int result;
  QMessageBox::Icon icon;
  // The title the box should show. It differs from the caption only where that is null, and then
  // "Error" stands in.
  const char* title;
};
void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }

class UiMessageBox : public ::testing::TestWithParam<BoxCase> {};

INSTANTIATE_TEST_SUITE_P(
    Types, UiMessageBox,
    ::testing::Values(
        BoxCase{"OkWithoutIcon", MB_OK, "Probe", QMessageBox::Ok, IDOK, QMessageBox::NoIcon, "Probe"},
        BoxCase{"NoCaption", MB_OK | MB_ICONERROR, nullptr, QMessageBox::Ok, IDOK,
                QMessageBox::Critical, "Error"},
        BoxCase{"Cancel", MB_OKCANCEL | MB_ICONINFORMATION, "Probe", QMessageBox::Cancel, IDCANCEL,
                QMessageBox::Information, "Probe"},
        BoxCase{"No", MB_YESNO | MB_ICONQUESTION, "Probe", QMessageBox::No, IDNO,
                QMessageBox::Question, "Probe"},
        BoxCase{"Yes", MB_YESNO | MB_ICONEXCLAMATION, "Probe", QMessageBox::Yes, IDYES,
                QMessageBox::Warning, "Probe"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_P(UiMessageBox, ShowsAModalBoxAndGivesTheButtonPressed) {
  const BoxCase& c = GetParam();
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Has to be in place before MessageBoxA is called, because that call does not return until a
  // button is pressed. The action runs from the box's own event loop.
  WhenShown user(WhenShown::kModal, [&](QWidget* shown) {
    auto* box = qobject_cast<QMessageBox*>(shown);
    ASSERT_NE(box, nullptr);
    // Title, text and icon are copied out before the click, since the click ends the box and it
    // cannot be counted on afterwards.
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->button(c.press)->click();
  });
  // The message contains markup on purpose: it has to reach the box unaltered, tags included.
  EXPECT_EQ(MessageBoxA(nullptr, "Port <b>COM1</b> failed.", c.caption, c.type), c.result);
  // Had no box appeared, the action would not have run and the strings compared below would still
  // be empty.
  EXPECT_EQ(user.Count(), 1);
  EXPECT_EQ(title, c.title);
  EXPECT_EQ(text, "Port <b>COM1</b> failed.");
  EXPECT_EQ(icon, c.icon);
}

TEST(UiMessageBoxHandler, AfxMessageBoxShowsAWarningCaptionedWithTheApplicationsName) {
  // The application object has to exist before AfxMessageBox is called, since its name supplies
  // the caption.
  CWinApp app("Probe");
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  WhenShown user(WhenShown::kModal, [&](QWidget* shown) {
    auto* box = qobject_cast<QMessageBox*>(shown);
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    PressKey(box, Qt::Key_Escape);  // an OK box closes with Escape too, and says OK
  });
  // Only the text is passed, so the OK button and the warning icon come from the defaults. The
  // line break at the end is kept as it is.
  EXPECT_EQ(AfxMessageBox("SetCommState failed.\n"), IDOK);
  EXPECT_EQ(user.Count(), 1);
  EXPECT_EQ(title, "Probe");
  EXPECT_EQ(text, "SetCommState failed.\n");
  EXPECT_EQ(icon, QMessageBox::Warning);
}

TEST(UiMessageBoxHandler, UnknownButtonSetsShowNothing) {
  WhenShown never(WhenShown::kModal, [](QWidget* shown) { shown->close(); });
  // The result is 0, which matches none of the button results, so a caller can tell a box that was
  // not shown from one that was answered.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "Probe", 0x3 /* yes, no, cancel */), 0);
  EXPECT_EQ(never.Count(), 0);
}

// ---- dialog templates, for the dialogs that are built from them ----

TEST(UiResources, DialogTemplatesHoldTheirControlsInTabOrder) {
  const res::DialogResource* about = res::FindDialog(100);
  const res::DialogResource* main = res::FindDialog(102);
  ASSERT_NE(about, nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(res::FindDialog(101), nullptr);

  EXPECT_STREQ(about->caption, "About Horalink");
  EXPECT_EQ(about->cx, 235);
  EXPECT_EQ(about->cy, 55);
  // Checked with ASSERT because the lines below index up to items[3].
  ASSERT_EQ(about->count, 4u);
  EXPECT_EQ(about->items[0].icon, 128u);
  EXPECT_EQ(std::string(about->items[1].text),
            std::string("Horalink Version ") + res::kVersion.versionText);
  // Identifier 1 is IDOK, the button that closes the box.
  EXPECT_EQ(about->items[3].id, 1u);

  EXPECT_STREQ(main->caption, "Veltrane GPS Clock");
  EXPECT_STREQ(main->fontName, "MS Sans Serif");
  EXPECT_EQ(main->pointSize, 8);
  EXPECT_EQ(main->cx, 273);
  EXPECT_EQ(main->cy, 151);
  // Style bits are tested singly, so other bits may change freely; the extended style below has to
  // match exactly.
  EXPECT_EQ(main->style & WS_MAXIMIZEBOX, 0ul);
  EXPECT_NE(main->style & WS_MINIMIZEBOX, 0ul);
  EXPECT_EQ(main->exStyle, WS_EX_APPWINDOW);
  // The order is the tab order, so the comparison goes by position. 0xFFFF marks controls without
  // a number of their own and occurs six times, so such an item cannot be told by its identifier.
  const std::vector<unsigned> ids = {57670, 1001, 0xFFFF, 0xFFFF, 1000,   57671, 57672, 57673,
                                     1022,  1021, 1016,   0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 1003};
  ASSERT_EQ(main->count, ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(main->items[i].id, ids[i]) << i;
  // Put together as 0x80000000, 102 (0x66) shifted left by 16 bits, and 57670 (0xE146).
  EXPECT_EQ(main->items[0].helpId, 0x8066E146ul);  // top bit, dialog 102, control 57670
  // Item 5 is control 57671, the dialog's default button.
  EXPECT_EQ(main->items[5].style & BS_DEFPUSHBUTTON, BS_DEFPUSHBUTTON);
}

}  // namespace
