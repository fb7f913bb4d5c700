#pragma once
// Windows that receive numbered messages, and the two ways to deliver one: a synchronous send
// (the sender waits until the window has handled it) and a post (queued, no result).
//
// A window lives on the UI thread. A send from another thread blocks that thread until the UI
// thread has run the handler; a send from the UI thread itself calls the handler directly, since
// a blocking queued call into one's own thread would never return. Texts travel only in sends,
// as a pointer to the sender's string that is valid for the duration of the call: the handler
// copies what it keeps.

#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <unordered_map>

struct WindowMessage {
  unsigned number = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  const QString* text = nullptr;  // lent for the call; null for messages without a text
};

// What a manager holds as a window reference. Implemented by MessageWindow<Base>.
class IMessageWindow {
 public:
  virtual ~IMessageWindow() = default;
  // The QObject whose thread runs the handlers.
  virtual QObject* WindowObject() = 0;
  // Runs the handler for the message on the calling thread; unknown numbers give 0.
  virtual std::intptr_t WindowProc(const WindowMessage& message) = 0;
};

// Sends a message and returns the handler's result. Safe from any thread; 0 for a null window.
std::intptr_t SendWindowMessage(IMessageWindow* window, unsigned number, std::uintptr_t wParam = 0,
                                std::intptr_t lParam = 0);
// Sends a message that carries a text (status, address).
std::intptr_t SendWindowText(IMessageWindow* window, unsigned number, const QString& text,
                             std::intptr_t lParam = 0);
// Runs `call` on the object's (the window's) thread and returns when it has run: directly when
// already there, else as a blocking call into that thread.
void CallOnObjectThread(QObject* target, const std::function<void()>& call);
void CallOnWindowThread(IMessageWindow* window, const std::function<void()>& call);
// Queues a message for the window's thread; the handler runs later, in posting order.
void PostWindowMessage(IMessageWindow* window, unsigned number, std::uintptr_t wParam = 0,
                       std::intptr_t lParam = 0);

// Adds a number-to-handler map to a Qt class (QObject, QWidget, QDialog). Handlers are
// registered in the derived constructor with OnMessage; unknown numbers are dropped.
template <class Base>
class MessageWindow : public Base, public IMessageWindow {
 public:
  using Handler = std::function<std::intptr_t(const WindowMessage&)>;

  template <class... Args>
  explicit MessageWindow(Args&&... args) : Base(std::forward<Args>(args)...) {}

  QObject* WindowObject() override { return this; }

  std::intptr_t WindowProc(const WindowMessage& message) override {
    const auto it = m_messageMap.find(message.number);
    return it == m_messageMap.end() ? 0 : it->second(message);
  }

 protected:
  void OnMessage(unsigned number, Handler handler) { m_messageMap[number] = std::move(handler); }

 private:
  std::unordered_map<unsigned, Handler> m_messageMap;
};
