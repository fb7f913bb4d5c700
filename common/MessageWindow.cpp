#include "common/MessageWindow.h"

#include <QMetaObject>

namespace {

std::intptr_t Deliver(IMessageWindow* window, const WindowMessage& message) {
  std::intptr_t result = 0;
  CallOnWindowThread(window, [window, &message, &result] { result = window->WindowProc(message); });
  return result;
}

}  // namespace

void CallOnObjectThread(QObject* target, const std::function<void()>& call) {
  if (target == nullptr) return;
  // A blocking queued call into the calling thread itself would never return.
  if (target->thread() == QThread::currentThread()) {
    call();
    return;
  }
  QMetaObject::invokeMethod(target, [&call] { call(); }, Qt::BlockingQueuedConnection);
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
