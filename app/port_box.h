// CPortBox: the Communication Port box's list. COM1 to COM4 first (each with
// the device it stands for, when present), then the other serial devices
// present, read afresh each time the list opens. Choosing a
// device puts the path to store in the field (its by-id name where it has one,
// so that it survives a re-plug in another socket); what the field holds is
// what runs use and Exit stores, typed or chosen.
#pragma once

#include "framework/cstring.h"

class CCommPort;
class CWnd;

class CPortBox {
 public:
  CPortBox(CWnd& dialog, int id, const CCommPort& commPort)
      : m_dialog(dialog), m_id(id), m_commPort(commPort) {}

  // Fills the list and shows `stored`: a COMn item selected as ever, any other
  // port in the field as it was typed.
  void Fill(const CString& stored);
  // The list is about to open: the devices present now, the field unchanged.
  void OnDropDown();
  // An item was chosen: a device's path in place of its label.
  void OnSelChange();

 private:
  void AddDevices();

  CWnd& m_dialog;
  int m_id;
  const CCommPort& m_commPort;
  int m_nFixed = 0;         // the COMn items, before the devices
  CStringArray m_fixed;     // their names, which the field takes in place of their labels
  CStringArray m_devices;   // the devices' paths, in the list's order after the COMn items
};
