#pragma once
// The bundled demo provider (demo/provider.py) as a test peer: a real HTTPS server on
// 127.0.0.1 with its own test CA, started and stopped by the test, with the knobs of its
// command line (other content for a path, a faulty way of answering it).

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

namespace testsupport {

// One logged request (or connection) of the provider.
struct ProviderRequest {
  double time = 0;  // seconds since 1970
  QString what;     // "CONNECT", or the path of a GET
};

class DemoProvider {
 public:
  // Providers of one test program share one test CA (made once, which saves a second per
  // start), unless `ownCertificateAuthority` asks for a CA of this provider's own.
  explicit DemoProvider(bool ownCertificateAuthority = false);
  ~DemoProvider();
  DemoProvider(const DemoProvider&) = delete;
  DemoProvider& operator=(const DemoProvider&) = delete;

  // Starts the provider with extra arguments (--serve PATH=FILE, --behave PATH=HOW, --orumina N,
  // --mute) on `port`, 0 for any free one. The certificates stay the same across restarts of
  // one object. False when it does not listen within the start limit.
  bool Start(const QStringList& arguments = {}, int port = 0);
  // Starts the provider on Port() (see ReservePort) without letting it listen yet: it listens
  // once Listen() is called. Its rules can change meanwhile and later through SetRules. The
  // process starts now, so that a test can start it before its worker threads.
  bool StartClosed(const QStringList& arguments = {});
  void Listen();
  // PATH=HOW lines in force from the next request on, on top of the --behave arguments.
  void SetRules(const QStringList& rules);
  void Stop();

  int Port() const { return m_port; }
  // Picks a free port for a provider that starts later (Start(arguments, Port())), so that an
  // installation file can name it before anything listens there.
  int ReservePort();
  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
  QString Url(const QString& path) const;
  QString CaBundle() const;
  // An installation file pointing the program at this provider; ZORVALENT_VPN_INSTALL_CONF is
  // set to it (call before any worker thread starts).
  QString UseAsInstallation(const QString& extraLines = {});

  // The requests logged so far, oldest first (CONNECT lines included).
  std::vector<ProviderRequest> Requests() const;
  // The paths of the GETs logged so far, oldest first.
  QStringList Paths() const;
  int Connections() const;
  void ClearLog();

  // Reserves a free port on 127.0.0.1 (closed again at once) for a provider started later.
  static int FreePort();

 private:
  QString CertificateFolder() const;

  QTemporaryDir m_dir;
  bool m_ownCertificateAuthority = false;
  QProcess m_process;
  int m_port = 0;
};

// Runs the calling thread's events until `done` holds or `limit` has passed; true when it holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The bytes of a file; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& path);

// Keeps 127.0.0.1 off any proxy named in the environment. Call before threads start (every
// DemoProvider does).
void KeepLoopbackOffProxies();

}  // namespace testsupport
