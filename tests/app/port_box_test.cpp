// The Communication Port box as a person uses it: a stored device path shown
// and used, the serial devices present offered after COM1 to COM4 and read
// afresh each time the list opens, a chosen device stored by its by-id name,
// and a device that goes away between runs and comes back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QWidget>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/resource.h"
#include "await_run.h"
#include "clocklink/fixtures.h"
#include "dialog_driver.h"
#include "program_fixture.h"
#include "tty_enumeration.h"
#include "ui_test_support.h"
#include "win32/clock_seam.h"
#include "win32/ui/dialog.h"
#include "win32/ui/window_table.h"

namespace {

constexpr const char* kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K3XQ1-if00-port0";

class PortDlg : public CTimeSyncDlg {
 public:
  QComboBox* Box() const { return qobject_cast<QComboBox*>(platform::ui::WidgetFromHandle(GetDlgItem(IDC_COMMPORT)->GetSafeHwnd())); }
  std::string Item(int index) {
    char text[512] = {};
    SendDlgItemMessage(IDC_COMMPORT, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
  }
  LRESULT Count() { return SendDlgItemMessage(IDC_COMMPORT, CB_GETCOUNT); }
  LRESULT Selected() { return SendDlgItemMessage(IDC_COMMPORT, CB_GETCURSEL); }
  void Click(int id) {  // with the run it may start, to its end
    SendDlgItemMessage(id, BM_CLICK);
    AwaitRun(*this);
  }
};

// COM1 to COM4 lead nowhere; the clock is never really set: each setting is kept.
class PortBoxTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    for (int n = 1; n <= 4; ++n) {
      const std::string key = "COM" + std::to_string(n);
      Store("Ports", key.c_str(), m_dir.File("no-such-tty" + std::to_string(n)).c_str());
    }
    m_previousSetter = platform::SetClockSetter([this](const timespec& when) {
      m_set.push_back(when);
      return 0;
    });
  }
  void TearDown() override { platform::SetClockSetter(m_previousSetter); }

  ScopedTtys m_ttys;
  std::vector<timespec> m_set;
  platform::ClockSetter m_previousSetter;
};

TEST_F(PortBoxTest, AStoredDevicePathIsShownAsTypedUsedByStartAndStoredAgainByExit) {
  auto clock = fixtures::StartClock();
  ASSERT_NE(clock, nullptr);
  Store("Communication", "CommPort", clock->DevicePath().c_str());
  PortDlg dlg;
  RunDialog<PortDlg>(dlg, [&](PortDlg& d) {
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), clock->DevicePath());
    EXPECT_EQ(d.Selected(), CB_ERR);
    EXPECT_EQ(d.Count(), 4) << "no device present";
    d.Click(IDC_START);
    EXPECT_EQ(m_set.size(), 1u);
    EXPECT_EQ(clock->Received(), "b0TU");
    EXPECT_EQ(ControlText(d, IDC_STATUS).rfind("Last UTC Time Set ", 0), 0u) << ControlText(d, IDC_STATUS);
    d.Click(IDC_EXIT);
  });
  EXPECT_EQ(Stored("Communication", "CommPort"), clock->DevicePath());
}

TEST_F(PortBoxTest, DevicesFollowComOneToFourAndAreReadAfreshWhenTheListOpens) {
  m_ttys.Set({UsbTty("/dev/ttyUSB0", "ttyUSB0", "FT232R USB UART", kById)});
  Store("Communication", "CommPort", "COM2");
  PortDlg dlg;
  RunDialog<PortDlg>(dlg, [&](PortDlg& d) {
    ASSERT_EQ(d.Count(), 5);
    EXPECT_EQ(d.Item(0), "COM1");
    EXPECT_EQ(d.Item(3), "COM4");
    EXPECT_EQ(d.Item(4), "FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(d.Selected(), 1) << "a stored COMn is selected as ever";
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "COM2");

    // A receiver plugged in after start, and the adapter pulled out.
    m_ttys.Set({UsbTty("/dev/ttyACM0", "ttyACM0", "u-blox GNSS receiver")});
    d.SetDlgItemText(IDC_COMMPORT, "/dev/ttyS9");  // typed meanwhile
    const int readsBefore = m_ttys.Reads();
    d.Box()->showPopup();
    EXPECT_EQ(m_ttys.Reads(), readsBefore + 1);
    ASSERT_EQ(d.Count(), 5);
    EXPECT_EQ(d.Item(4), "u-blox GNSS receiver (ttyACM0)");
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "/dev/ttyS9") << "opening the list keeps what was typed";
    d.Box()->hidePopup();

    // Opened again with the item on show that is about to go.
    m_ttys.Set({});
    PressKey(d.Box(), Qt::Key_Down);  // COM2 to COM3
    d.Box()->showPopup();
    EXPECT_EQ(d.Count(), 4);
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "COM3");
    d.Box()->hidePopup();
  });
}

TEST_F(PortBoxTest, AChosenDeviceIsStoredByItsByIdName) {
  m_ttys.Set({UsbTty("/dev/ttyUSB0", "ttyUSB0", "FT232R USB UART", kById)});
  Store("Communication", "CommPort", "COM4");
  PortDlg dlg;
  RunDialog<PortDlg>(dlg, [&](PortDlg& d) {
    ASSERT_EQ(d.Selected(), 3);
    PressKey(d.Box(), Qt::Key_Down);  // from COM4 to the device, as a person would
    EXPECT_EQ(d.Selected(), 4);
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), kById);
    PressKey(d.Box(), Qt::Key_Up);
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "COM4") << "a COMn item stays as it is";
    PressKey(d.Box(), Qt::Key_Down);
    d.Click(IDC_EXIT);
  });
  EXPECT_EQ(Stored("Communication", "CommPort"), kById);
}

// COM3 stands for the adapter: one item, COM3 with the adapter's description;
// the field and the profile keep the name COM3.
TEST_F(PortBoxTest, ADeviceThatACommNameStandsForIsListedOnceUnderThatName) {
  Store("Ports", "COM3", "/dev/ttyUSB0");
  m_ttys.Set({UsbTty("/dev/ttyUSB0", "ttyUSB0", "FT232R USB UART", kById),
              UsbTty("/dev/ttyACM0", "ttyACM0", "u-blox 7 GPS receiver")});
  Store("Communication", "CommPort", "COM3");
  PortDlg dlg;
  RunDialog<PortDlg>(dlg, [&](PortDlg& d) {
    const std::vector<std::string> listed = {"COM1", "COM2", "COM3: FT232R USB UART (ttyUSB0)", "COM4",
                                             "u-blox 7 GPS receiver (ttyACM0)"};
    const auto items = [&d] {
      std::vector<std::string> all;
      for (int i = 0; i < d.Count(); ++i) all.push_back(d.Item(i));
      return all;
    };
    EXPECT_EQ(items(), listed);
    EXPECT_EQ(d.Selected(), 2);
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "COM3") << "the name, not the label";

    d.Box()->showPopup();
    EXPECT_EQ(items(), listed) << "opened, the list still shows the adapter once";
    d.Box()->hidePopup();
    PressKey(d.Box(), Qt::Key_Down);
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "COM4");
    PressKey(d.Box(), Qt::Key_Up);
    EXPECT_EQ(ControlText(d, IDC_COMMPORT), "COM3");
    d.Click(IDC_EXIT);
  });
  EXPECT_EQ(Stored("Communication", "CommPort"), "COM3");
}

TEST_F(PortBoxTest, ADeviceThatGoesAwayFailsTheRunQuietlyAndWorksAgainWhenItIsBack) {
  auto clock = fixtures::StartClock();
  ASSERT_NE(clock, nullptr);
  // The device by a name of its own, as /dev/serial/by-id/ names it.
  const std::string link = m_dir.File("usb-Veltrane_GPS-if00-port0");
  std::filesystem::create_symlink(clock->DevicePath(), link);
  Store("Communication", "CommPort", link.c_str());
  PortDlg dlg;
  RunDialog<PortDlg>(dlg, [&](PortDlg& d) {
    d.Click(IDC_START);
    ASSERT_EQ(m_set.size(), 1u);

    std::filesystem::remove(link);  // unplugged
    d.Click(IDC_START);
    EXPECT_EQ(ControlText(d, IDC_STATUS), "Couldn't open comm port!\n");
    EXPECT_EQ(m_set.size(), 1u);
    EXPECT_TRUE(m_boxes.Texts().empty()) << "a failed run shows no box";

    std::filesystem::create_symlink(clock->DevicePath(), link);  // back
    d.Click(IDC_START);
    EXPECT_EQ(m_set.size(), 2u);
    EXPECT_EQ(ControlText(d, IDC_STATUS).rfind("Last UTC Time Set ", 0), 0u) << ControlText(d, IDC_STATUS);
  });
}

}  // namespace
