#pragma once
// The connection event of a manager: it exists from the start of an attempt to the end of the
// connection, and is signalled once, when the session has ended (service stopped, page
// unlocked). The UI thread tells a session by the event's presence and, when the program
// closes, acts once it is signalled, as a continuation, never by waiting on it.

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class ConnectionEvent : public QObject {
  Q_OBJECT

 public:
  bool IsSignalled() const { return m_signalled.load(); }
  // Signals the event; later calls do nothing. Any thread.
  void Signal();
  // Runs `then` on `context`'s thread once the event is signalled: queued there when it is
  // signalled later, and also queued (never run inside this call) when it already is. Runs
  // at most once, and not at all when `context` is destroyed first.
  void WhenSignalled(QObject* context, std::function<void()> then);

 Q_SIGNALS:
  void Signalled();

 private:
  std::atomic<bool> m_signalled{false};
};

// The manager's handle to its current event, read by the UI thread and replaced by the
// manager's thread: null when there is no session.
class ConnectionEventHandle {
 public:
  std::shared_ptr<ConnectionEvent> Get() const {
    std::lock_guard lock(m_mutex);
    return m_event;
  }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  friend class OVPNConnMgr;
  void Set(std::shared_ptr<ConnectionEvent> event) {
    std::lock_guard lock(m_mutex);
    m_event = std::move(event);
  }

  mutable std::mutex m_mutex;
  std::shared_ptr<ConnectionEvent> m_event;
};
