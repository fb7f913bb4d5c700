/*
 * Runs the manager's UI-side calls on the thread of their target object and waits for them there.
 * It also shows the manager's message boxes on that thread, parented to the owner window when that
 * window is a widget.
 */
#include "openvpn/ConnPage.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include "res/Strings.h"

namespace {

void CallOn(QObject* target, const std::function<void()>& call) {
  if (target->thread() == QThread::currentThread()) {
    call();
    return;
  }
  // Capturing `call` by reference holds because the caller stays blocked until the queued call has
  // run.
  QMetaObject::invokeMethod(target, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

}  // namespace

void CallOnWindowThread(IMessageWindow* window, const std::function<void()>& call) {
  if (window != nullptr) CallOn(window->WindowObject(), call);
}

void QtMessageBoxes::ShowMessage(IMessageWindow* owner, const QString& text) {
  QObject* target = owner != nullptr ? owner->WindowObject() : QCoreApplication::instance();
  if (target == nullptr) return;
  CallOn(target, [owner, &text] {
    QWidget* parent = owner != nullptr ? qobject_cast<QWidget*>(owner->WindowObject()) : nullptr;
    QMessageBox box(QMessageBox::NoIcon, res::LoadString(res::IDS_APP_TITLE), text,
                    QMessageBox::Ok, parent);
    box.exec();
  });
}
