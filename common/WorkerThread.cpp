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
  m_stopping = false;
  moveToThread(&m_thread);
  m_thread.start();
  return true;
}

bool CWorkerThread::StopThread(std::chrono::milliseconds limit) {
  m_stopping = true;
  if (!m_thread.isRunning()) return true;
  QThread* home = QCoreApplication::instance() != nullptr
                      ? QCoreApplication::instance()->thread()
                      : QThread::currentThread();
  // A handler that polls for it (a download) gives up at once instead of running to its limits.
  m_thread.requestInterruption();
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
  if (m_stopping) return;  // the object is on its way back to the UI thread
  QCoreApplication::postEvent(this, new ThreadMessageEvent(number, wParam, lParam));
}

void CWorkerThread::OnMessage(unsigned number, Handler handler) {
  m_messageMap[number] = std::move(handler);
}

unsigned CWorkerThread::SetThreadTimer(std::chrono::milliseconds period) {
  Q_ASSERT(IsOwnThread());
  // Precise: the toolkit's default may fire up to 5 % early, a redial 1.5 s before its 30 s.
  const int toolkitId = startTimer(period, Qt::PreciseTimer);
  if (toolkitId <= 0) return 0;
  const unsigned id = m_nextTimerId++;
  if (m_nextTimerId == 0) m_nextTimerId = 1;  // 0 means "no timer" to the handlers
  m_timers[id] = toolkitId;
  return id;
}

void CWorkerThread::KillThreadTimer(unsigned id) {
  if (id == 0) return;
  auto kill = [this, id] {
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    killTimer(it->second);
    m_timers.erase(it);
  };
  if (IsOwnThread())
    kill();
  else
    QMetaObject::invokeMethod(this, kill, Qt::QueuedConnection);
}

void CWorkerThread::StopAllTimers() {
  for (const auto& [id, toolkitId] : m_timers) killTimer(toolkitId);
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
  for (const auto& [id, toolkitId] : m_timers) {
    if (toolkitId == e->timerId()) {
      PostThreadMessage(msg::TIMER_TICK, id, 0);
      return;
    }
  }
}
