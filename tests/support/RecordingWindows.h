#pragma once
// The windows a connection manager reports to, recorded for a test: the main window's numbered
// messages, the connection page's inputs and the message boxes (answered at once).

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "common/ConnPageControls.h"
#include "common/MessageWindow.h"
#include "common/Messages.h"

namespace testsupport {

// One message a window received, with the milliseconds since the recorder was made.
struct Received {
  qint64 at = 0;
  unsigned number = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  QString text;
};

// The main window as the manager sees it, on the test's thread.
class RecordingMainWindow : public MessageWindow<QObject> {
 public:
  RecordingMainWindow() {
    m_clock.start();
    for (const unsigned number : {msg::STATUS, msg::ADDRESS, msg::CLOCK})
      OnMessage(number, [this](const WindowMessage& m) {
        std::lock_guard lock(m_mutex);
        m_received.push_back({m_clock.elapsed(), m.number, m.wParam, m.lParam,
                              m.text != nullptr ? *m.text : QString()});
        return 0;
      });
  }
  std::vector<Received> All() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  std::vector<Received> Statuses() const {
    std::vector<Received> out;
    for (const Received& r : All())
      if (r.number == msg::STATUS) out.push_back(r);
    return out;
  }
  bool SawStatus(const QString& text, int state) const {
    for (const Received& r : Statuses())
      if (r.text == text && r.lParam == state) return true;
    return false;
  }
  int CountStatus(const QString& text, int state) const {
    int n = 0;
    for (const Received& r : Statuses())
      if (r.text == text && r.lParam == state) ++n;
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_received.clear();
  }
  qint64 Now() const { return m_clock.elapsed(); }

 private:
  QElapsedTimer m_clock;
  mutable std::mutex m_mutex;
  std::vector<Received> m_received;
};

// The connection page's inputs as the manager locks and unlocks them.
class RecordingPage : public MessageWindow<QObject>, public IConnPageControls {
 public:
  void EnableControl(int id, bool enable) override {
    std::lock_guard lock(m_mutex);
    m_enabled[id] = enable;
  }
  void SetControlText(int, const QString& text) override {
    std::lock_guard lock(m_mutex);
    m_button = text;
  }
  int ServiceSelection() override { return m_service.load(); }
  void SetServiceSelection(int index) { m_service = index; }

  // All six inputs are in the given state.
  bool AllInputs(bool enabled) const {
    std::lock_guard lock(m_mutex);
    for (const int id : {1023, 1024, 1025, 1026, 1027, 1031}) {
      const auto it = m_enabled.find(id);
      if (it == m_enabled.end() || it->second != enabled) return false;
    }
    return true;
  }
  QString Button() const {
    std::lock_guard lock(m_mutex);
    return m_button;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<int, bool> m_enabled;
  QString m_button;
  std::atomic<int> m_service{2};  // オルミナ
};

// Message boxes answered at once; the texts are kept.
class RecordingMessageBoxes : public IMessageBoxes {
 public:
  void ShowMessage(IMessageWindow* owner, const QString& text) override {
    ShowWarning(owner, QString(), text);
  }
  // Plain messages are kept with an empty caption.
  void ShowWarning(IMessageWindow* owner, const QString& caption, const QString& text) override {
    std::lock_guard lock(m_mutex);
    m_texts.push_back(text);
    m_captions.push_back(caption);
    m_owners.push_back(owner);
  }
  std::vector<QString> Captions() const {
    std::lock_guard lock(m_mutex);
    return m_captions;
  }
  std::vector<QString> Texts() const {
    std::lock_guard lock(m_mutex);
    return m_texts;
  }
  std::vector<IMessageWindow*> Owners() const {
    std::lock_guard lock(m_mutex);
    return m_owners;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<QString> m_texts;
  std::vector<QString> m_captions;
  std::vector<IMessageWindow*> m_owners;
};

}  // namespace testsupport
