#include "common/WorkerThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

#include "common/Messages.h"

namespace {

const QEvent::Type kThreadMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class ThreadMessageEvent : public QEvent {
 public:
  ThreadMessageEvent(unsigned number, std::uintptr_t wParam, std::intptr_t lParam)
      : QEvent(kThreadMessageEvent), m_number(number), m_wParam(wParam), m_lParam(lParam) {}
  unsigned m_number;
  std::uintptr_t m_wParam;
  std::intptr_t m_lParam;
};

}  // namespace

CWorkerThread::CWorkerThread(const QString& threadName) {
  m_thread.setObjectName(threadName);
  connect(&m_thread, &QThread::started, this, [this] { InitInstance(); }, Qt::DirectConnection);
}

CWorkerThread::~CWorkerThread() {
  if (m_thread.isRunning()) StopThread(std::chrono::seconds(5));
}

bool CWorkerThread::CreateThread() {
  if (m_thread.isRunning()) return false;
  moveToThread(&m_thread);
  m_thread.start();
  return true;
}

bool CWorkerThread::StopThread(std::chrono::milliseconds limit) {
  if (!m_thread.isRunning()) return true;
  QThread* home = QCoreApplication::instance() != nullptr
                      ? QCoreApplication::instance()->thread()
                      : QThread::currentThread();
  // Runs on the worker's thread after the messages already queued: the timers die with their
  // thread, and the object goes home so that it can be destroyed there.
  QMetaObject::invokeMethod(
      this,
      [this, home] {
        StopAllTimers();
        moveToThread(home);
        m_thread.quit();
      },
      Qt::QueuedConnection);
  return m_thread.wait(QDeadlineTimer(limit));
}

void CWorkerThread::PostThreadMessage(unsigned number, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
  QCoreApplication::postEvent(this, new ThreadMessageEvent(number, wParam, lParam));
}

void CWorkerThread::OnMessage(unsigned number, Handler handler) {
  m_messageMap[number] = std::move(handler);
}

unsigned CWorkerThread::SetThreadTimer(std::chrono::milliseconds period) {
  Q_ASSERT(IsOwnThread());
  const int id = startTimer(period);
  if (id <= 0) return 0;
  m_timers.insert(id);
  return static_cast<unsigned>(id);
}

void CWorkerThread::KillThreadTimer(unsigned id) {
  if (id == 0) return;
  const int timerId = static_cast<int>(id);
  if (IsOwnThread()) {
    if (m_timers.erase(timerId) != 0) killTimer(timerId);
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, timerId] {
        if (m_timers.erase(timerId) != 0) killTimer(timerId);
      },
      Qt::QueuedConnection);
}

void CWorkerThread::StopAllTimers() {
  for (int id : m_timers) killTimer(id);
  m_timers.clear();
}

bool CWorkerThread::event(QEvent* e) {
  if (e->type() != kThreadMessageEvent) return QObject::event(e);
  const auto* message = static_cast<ThreadMessageEvent*>(e);
  const auto it = m_messageMap.find(message->m_number);
  if (it != m_messageMap.end()) it->second(message->m_wParam, message->m_lParam);
  return true;
}

void CWorkerThread::timerEvent(QTimerEvent* e) {
  PostThreadMessage(msg::TIMER_TICK, static_cast<std::uintptr_t>(e->timerId()), 0);
}
