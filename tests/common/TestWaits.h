#pragma once
// Bounded waits for the GoogleTest suites.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace testwaits {

// Runs the calling thread's event loop until `done` holds or `limit` has passed; true when done.
inline bool ProcessEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Ends the process with a message when it is not disarmed (destroyed) within `limit`. Guards a
// call on the test's own thread that could block for ever, such as a blocking queued call into
// the calling thread, which no bounded wait around it could interrupt.
class Watchdog {
 public:
  Watchdog(const char* what, std::chrono::milliseconds limit)
      : m_thread([this, what, limit] {
          std::unique_lock lock(m_mutex);
          if (!m_cv.wait_for(lock, limit, [this] { return m_disarmed; })) {
            std::fprintf(stderr, "watchdog: %s still blocked after %lld ms\n", what,
                         static_cast<long long>(limit.count()));
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_disarmed = true;
    }
    m_cv.notify_one();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_disarmed = false;
  std::thread m_thread;
};

}  // namespace testwaits
