#pragma once
// The OpenVPN lab of the tests: a real OpenVPN server with a user name and password check in a
// network namespace of its own (demo/openvpn/ovpn-server.sh), and the windows, page and
// message boxes a real OVPNConnMgr reports to, recorded for the test.

#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <mutex>
#include <vector>

#include "common/MessageWindow.h"
#include "common/Messages.h"
#include "common/ConnPageControls.h"

namespace testsupport {

inline constexpr char kLabUser[] = "labuser";
inline constexpr char kLabPassword[] = "lab \"pass\\word\" パス";  // quoting and UTF-8 on the wire

class OpenVpnLab {
 public:
  static constexpr int kScriptLimitMs = 60000;  // one lab script run: 60 s

  // Whether this machine can run the lab: root, openvpn, ip and openssl.
  static QString Missing() {
    if (::geteuid() != 0) return QStringLiteral("needs root");
    for (const char* tool : {"openvpn", "ip", "openssl"})
      if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty() &&
          QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty())
        return QStringLiteral("needs %1").arg(QLatin1String(tool));
    return {};
  }

  OpenVpnLab() : m_work(QStringLiteral("/tmp/zvlab-work")) {}
  ~OpenVpnLab() { Run({QStringLiteral("stop"), Name(), m_work}); }

  QString Name() const { return QStringLiteral("zvlab"); }
  QString ServerAddress() const { return QStringLiteral("10.213.77.2"); }
  QString ClientProfile() const { return m_work + QStringLiteral("/client.ovpn"); }

  bool Start() {
    return Run({QStringLiteral("start"), Name(), QStringLiteral("10.213.77"), m_work,
                QLatin1String(kLabUser), QString::fromUtf8(kLabPassword)});
  }
  bool KillServer() { return Run({QStringLiteral("kill"), Name(), m_work}); }
  bool RestartServer() { return Run({QStringLiteral("restart"), Name(), m_work}); }

 private:
  bool Run(const QStringList& arguments) {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("bash"),
                 QStringList{QStringLiteral(ZV_SOURCE_DIR "/demo/openvpn/ovpn-server.sh")} + arguments);
    if (!script.waitForFinished(kScriptLimitMs)) {
      script.kill();
      script.waitForFinished(1000);  // reaping: 1 s
      return false;
    }
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
  }

  // A fixed folder: a run that was killed leaves it behind, and the next one clears it.
  QString m_work;
};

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
  int ServiceSelection() override { return 2; }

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
};

// Message boxes answered at once; the texts are kept.
class RecordingMessageBoxes : public IMessageBoxes {
 public:
  void ShowMessage(IMessageWindow* owner, const QString& text) override {
    std::lock_guard lock(m_mutex);
    m_texts.push_back(text);
    m_owners.push_back(owner);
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
  std::vector<IMessageWindow*> m_owners;
};

}  // namespace testsupport
