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

#include "tests/support/RecordingWindows.h"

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

}  // namespace testsupport
