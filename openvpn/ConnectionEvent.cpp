#include "openvpn/ConnectionEvent.h"

#include <QMetaObject>
#include <QPointer>

void ConnectionEvent::Signal() {
  if (m_signalled.exchange(true)) return;
  Q_EMIT Signalled();
}

void ConnectionEvent::WhenSignalled(QObject* context, std::function<void()> then) {
  // Shared by the connection and the direct path, so that `then` runs once even when the
  // signal fires between the connect and the check below.
  auto pending = std::make_shared<std::atomic<bool>>(true);
  auto run = [pending, then = std::move(then)] {
    if (pending->exchange(false)) then();
  };
  connect(this, &ConnectionEvent::Signalled, context, run, Qt::QueuedConnection);
  if (IsSignalled()) QMetaObject::invokeMethod(context, run, Qt::QueuedConnection);
}
