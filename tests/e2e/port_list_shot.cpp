// The main dialog with its port list dropped down, showing two USB devices
// given through the layer's seam as udev would describe them (no real USB
// device here), and gpsd after them when a daemon answers, for the README's
// picture: scripts/screenshots runs it on an X server, waits for "open" on
// standard output, takes the picture and ends it.
#include <stdlib.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/main_dialog.h"
#include "app/resource.h"
#include "win32/serial_devices.h"
#include "win32/ui/user_interface.h"
#include "win32/ui/window_table.h"

namespace {

platform::TtyRecord Usb(const char* sysname, const char* product, const char* byId) {
  platform::TtyRecord record;
  record.devnode = std::string("/dev/") + sysname;
  record.sysname = sysname;
  record.links = {byId};
  record.product = product;
  record.parentSubsystem = "usb-serial";
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  char scratch[] = "/tmp/port-list-shot-XXXXXX";
  if (!::mkdtemp(scratch)) return 1;
  ::setenv("XDG_CONFIG_HOME", scratch, 1);
  platform::SetTtyEnumeration([] {
    return std::vector<platform::TtyRecord>{
        Usb("ttyUSB0", "FT232R USB UART", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K3XQ1-if00-port0"),
        Usb("ttyACM0", "u-blox GNSS receiver", "/dev/serial/by-id/usb-u-blox_AG_GNSS_receiver-if00")};
  });

  platform::ui::UserInterface ui(argc, argv);
  CTimeSyncApp& app = theApp;
  app.SetProfileName("horalink.INI");
  {
    CTimeSyncDlg dlg;
    app.m_pMainWnd = &dlg;
    QTimer poll;
    poll.setInterval(50);
    bool opened = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (opened || !dlg.GetSafeHwnd() || !dlg.IsWindowVisible()) return;
      auto* box = qobject_cast<QComboBox*>(
          platform::ui::WidgetFromHandle(dlg.GetDlgItem(IDC_COMMPORT)->GetSafeHwnd()));
      if (!box) return;
      opened = true;
      dlg.SendMessage(WM_TIMER, IDT_CLOCK);  // the times, as a second later
      box->showPopup();  // as a click on the arrow: the list is filled afresh
      // The last item in view: gpsd where a daemon answers, after the devices.
      const QModelIndex last = box->model()->index(box->count() - 1, 0);
      box->view()->setCurrentIndex(last);
      box->view()->scrollTo(last);
      std::printf("open\n");
      std::fflush(stdout);
    });
    poll.start();
    dlg.DoModal();
    app.m_pMainWnd = nullptr;
  }
  QDir(QString::fromLocal8Bit(scratch)).removeRecursively();
  return 0;
}
