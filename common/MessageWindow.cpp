#include "common/MessageWindow.h"

#include <QMetaObject>

namespace {

std::intptr_t Deliver(IMessageWindow* window, const WindowMessage& message) {
  if (window == nullptr) return 0;
  QObject* target = window->WindowObject();
  if (target->thread() == QThread::currentThread()) return window->WindowProc(message);
  std::intptr_t result = 0;
  QMetaObject::invokeMethod(
      target, [window, &message, &result] { result = window->WindowProc(message); },
      Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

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
