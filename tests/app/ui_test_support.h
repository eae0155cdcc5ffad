// Windows that record what reaches them, and a hand for the popups and modal
// boxes that the code under test opens.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "framework/ui/wnd.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  friend bool operator==(const Message&, const Message&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Message& m) {
    return out << "{0x" << std::hex << m.message << std::dec << ", " << m.wParam << ", "
               << m.lParam << "}";
  }
};

// A window without a picture that keeps every message it receives.
class RecordingWnd : public CWnd {
 public:
  explicit RecordingWnd(HWND parent = nullptr) { CreateHandle(parent); }

  std::vector<Message> m_messages;
  LRESULT m_reply = 0;
  std::function<void(const Message&)> m_onMessage;

  std::vector<Message> Received(UINT message) const {
    std::vector<Message> found;
    for (const Message& m : m_messages)
      if (m.message == message) found.push_back(m);
    return found;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    m_messages.push_back({message, wParam, lParam});
    if (m_onMessage) m_onMessage(m_messages.back());
    return m_reply;
  }
};

// Runs `action` on the first popup menu (or modal window) that opens while this
// object lives, from inside that window's own event loop, as a user would act.
class WhenShown {
 public:
  enum Kind { kPopup, kModal };

  WhenShown(Kind kind, std::function<void(QWidget*)> action) : m_action(std::move(action)) {
    m_timer.setInterval(0);  // looks again each time the event loop is idle
    QObject::connect(&m_timer, &QTimer::timeout, [this, kind] {
      QWidget* shown = kind == kPopup ? QApplication::activePopupWidget()
                                      : QApplication::activeModalWidget();
      if (!shown) return;
      m_timer.stop();
      ++m_count;
      m_action(shown);
    });
    m_timer.start();
  }

  int Count() const { return m_count; }

 private:
  QTimer m_timer;
  std::function<void(QWidget*)> m_action;
  int m_count = 0;
};

inline void PressKey(QWidget* widget, Qt::Key key, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
}

// Delivers what has been posted so far: the messages of PostMessageA, and so
// the callback messages of the notification area and the commands of menus.
inline void DeliverPosted() { QCoreApplication::sendPostedEvents(); }
