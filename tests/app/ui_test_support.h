// Windows that record what reaches them, and a hand for the popups and modal
// boxes that the code under test opens.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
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

// Runs the event loop, as the program's own would run, until `done` holds or
// `limit` has passed; gives whether it holds.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start();
  deadline.start(limit);
  loop.exec();
  return done();
}

// Calls `seen` for each event of `type` that reaches `widget` while it lives.
class EventWatch : public QObject {
 public:
  EventWatch(QWidget* widget, QEvent::Type type, std::function<void()> seen)
      : m_widget(widget), m_type(type), m_seen(std::move(seen)) {
    m_widget->installEventFilter(this);
  }
  ~EventWatch() override { m_widget->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_widget && event->type() == m_type) m_seen();
    return false;
  }

 private:
  QWidget* m_widget;
  QEvent::Type m_type;
  std::function<void()> m_seen;
};
