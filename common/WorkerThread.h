#pragma once
// A worker with its own thread and message queue, the base of both connection managers.
//
// Thread messages are posted from any thread and handled on the worker's thread one at a time,
// in the order they were posted, through a number-to-handler map; unknown numbers are dropped.
// Timers belong to the worker's thread: a tick does nothing but post msg::TIMER_TICK with the
// timer's id, so ticks queue up behind the requests already waiting.
//
// Lifetime: the object is created and destroyed on the UI thread. CreateThread moves it onto its
// own thread; StopThread brings it back, after which it can be destroyed. The QThread is a
// member and the worker has no parent.

#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>

class CWorkerThread : public QObject {
 public:
  using Handler = std::function<void(std::uintptr_t wParam, std::intptr_t lParam)>;

  explicit CWorkerThread(const QString& threadName);
  ~CWorkerThread() override;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Starts the thread. Messages posted from now on are kept until its loop runs them;
  // InitInstance runs on the new thread before the first of them.
  bool CreateThread();
  // Asks the loop to end once the messages already queued have run, and waits up to `limit`
  // for it. Messages posted after this call are dropped. False when the thread is still busy
  // then (it is left running; do not destroy the object).
  bool StopThread(std::chrono::milliseconds limit);
  bool IsRunning() const { return m_thread.isRunning(); }

  // Queues a message for the worker's thread. Safe from any thread.
  void PostThreadMessage(unsigned number, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

  // True on the worker's own thread.
  bool IsOwnThread() const { return QThread::currentThread() == thread(); }

 protected:
  // Registers the handler for a message number; called from the derived constructor.
  void OnMessage(unsigned number, Handler handler);
  // Runs once on the worker's thread before any message.
  virtual void InitInstance() {}

  // Starts a periodic timer of this worker and returns its id (0 on failure). Call on the
  // worker's thread. Ids are this worker's own and not given again (a 32-bit count): a tick of a
  // killed timer still waiting in the queue cannot pass for a tick of a later timer.
  unsigned SetThreadTimer(std::chrono::milliseconds period);
  // Stops a timer. From another thread the stop is queued to the worker's thread, so a tick
  // already posted may still arrive: handlers compare the id with the one they recorded.
  void KillThreadTimer(unsigned id);

  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  void StopAllTimers();

  QThread m_thread;
  std::unordered_map<unsigned, Handler> m_messageMap;
  std::atomic<bool> m_stopping{false};
  // Our timer id to the toolkit's, and the next id to give. The toolkit hands a freed id to the
  // very next timer, so its ids cannot tell a stale tick from a fresh one. Touched on the
  // worker's thread only.
  std::map<unsigned, int> m_timers;
  unsigned m_nextTimerId = 1;
};
