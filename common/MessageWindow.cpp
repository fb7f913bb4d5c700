#include "common/MessageWindow.h"

#include <QMetaObject>
#include <future>
#include <memory>

namespace {

std::intptr_t Deliver(IMessageWindow* window, const WindowMessage& message) {
  std::intptr_t result = 0;
  CallOnWindowThread(window, [window, &message, &result] { result = window->WindowProc(message); });
  return result;
}

}  // namespace

void CallOnObjectThread(QObject* target, const std::function<void()>& call) {
  if (target == nullptr) return;
  // A blocking call into the calling thread itself would never return.
  if (target->thread() == QThread::currentThread()) {
    call();
    return;
  }
  // The queued call holds the only reference to `completion`: it is released when the call has
  // run, or when the call is dropped because the target went away, and either way the waiting
  // thread goes on. (Qt::BlockingQueuedConnection does the same, but with a semaphore inside
  // Qt that thread checkers cannot see.)
  struct Completion {
    std::promise<void> promise;
    ~Completion() { promise.set_value(); }
  };
  auto completion = std::make_shared<Completion>();
  std::future<void> finished = completion->promise.get_future();
  QMetaObject::invokeMethod(target, [&call, completion] { call(); }, Qt::QueuedConnection);
  completion.reset();
  finished.wait();
}

void CallOnWindowThread(IMessageWindow* window, const std::function<void()>& call) {
  if (window != nullptr) CallOnObjectThread(window->WindowObject(), call);
}

std::intptr_t SendWindowMessage(IMessageWindow* window, unsigned number, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  return Deliver(window, WindowMessage{number, wParam, lParam, nullptr});
}

std::intptr_t SendWindowText(IMessageWindow* window, unsigned number, const QString& text,
                             std::intptr_t lParam) {
  return Deliver(window, WindowMessage{number, 0, lParam, &text});
}

void PostWindowMessage(IMessageWindow* window, unsigned number, std::uintptr_t wParam,
                       std::intptr_t lParam) {
  if (window == nullptr) return;
  const WindowMessage message{number, wParam, lParam, nullptr};
  QMetaObject::invokeMethod(
      window->WindowObject(), [window, message] { window->WindowProc(message); },
      Qt::QueuedConnection);
}
