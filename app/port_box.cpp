#include "app/port_box.h"

#include <string>
#include <string_view>
#include <vector>

#include "clocklink/clock_source.h"
#include "clocklink/comm_port.h"
#include "clocklink/sources/kinds.h"
#include "framework/ui/wnd.h"
#include "win32/ui/dialog.h"

void CPortBox::Fill(const CString& stored) {
  m_fixed.RemoveAll();
  m_commPort.EnumPorts(m_fixed);
  for (int i = 0; i < m_fixed.GetSize(); ++i) {
    const CString label = m_commPort.PortLabel(m_fixed[i]);
    m_dialog.SendDlgItemMessage(m_id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.GetString()));
  }
  m_nFixed = m_fixed.GetSize();

  // Among the COMn items only, by the list's own prefix search, as before
  // devices were offered: a stored device path is never taken for a label.
  const LRESULT found = m_dialog.SendDlgItemMessage(m_id, CB_FINDSTRING, static_cast<WPARAM>(-1),
                                                    reinterpret_cast<LPARAM>(stored.GetString()));
  if (found != CB_ERR) {
    m_dialog.SendDlgItemMessage(m_id, CB_SETCURSEL, static_cast<WPARAM>(found));
    m_dialog.SetDlgItemText(m_id, m_fixed[static_cast<int>(found)].GetString());
  } else
    m_dialog.SetDlgItemText(m_id, stored.GetString());
  AddDevices();
}

void CPortBox::OnDropDown() {
  for (LRESULT count = m_dialog.SendDlgItemMessage(m_id, CB_GETCOUNT); count > m_nFixed; --count)
    m_dialog.SendDlgItemMessage(m_id, CB_DELETESTRING, static_cast<WPARAM>(count - 1));
  m_devices.RemoveAll();
  AddDevices();
}

void CPortBox::OnSelChange() {
  const LRESULT chosen = m_dialog.SendDlgItemMessage(m_id, CB_GETCURSEL);
  if (chosen == CB_ERR) return;
  // The field holds what runs open: a COMn item's name, not its label.
  if (chosen < m_nFixed) {
    m_dialog.SetDlgItemText(m_id, m_fixed[static_cast<int>(chosen)].GetString());
    return;
  }
  const auto device = static_cast<int>(chosen) - m_nFixed;
  if (device < m_devices.GetSize()) m_dialog.SetDlgItemText(m_id, m_devices[device].GetString());
}

void CPortBox::AddDevices() {
  CStringArray labels;
  m_commPort.EnumDevices(m_devices, labels);
  // Then what the other kinds of source find present (a daemon that answers):
  // the serial devices are the port's own, listed above as ever.
  for (const SourceKind& kind : SourceKinds()) {
    if (kind.present == nullptr || std::string_view(kind.name) == kPortSourceKind.name) continue;
    std::vector<std::string> names;
    std::vector<std::string> shown;
    kind.present(names, shown);
    for (std::size_t i = 0; i < names.size(); ++i) {
      m_devices.Add(names[i].c_str());
      labels.Add(i < shown.size() ? shown[i].c_str() : names[i].c_str());
    }
  }
  for (int i = 0; i < labels.GetSize(); ++i)
    m_dialog.SendDlgItemMessage(m_id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(labels[i].GetString()));
}
