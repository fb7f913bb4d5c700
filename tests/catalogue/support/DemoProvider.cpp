/*
 * Runs the demo provider as a child Python process for tests and reads back what it logged. Start
 * builds the command line from this object's temporary folder (certificates, request log, rules
 * file, optional listen gate), waits for the first line on standard output and takes the port from
 * a READY line. Stop ends the process; it runs before every start and in the destructor. SetRules
 * and Listen reach the running process only through files in that folder, and Requests, Paths and
 * Connections parse the log it writes there.
 */
#include "tests/catalogue/support/DemoProvider.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSaveFile>
#include <QThread>

namespace testsupport {

namespace {

// The provider makes its certificates with openssl on first start and then listens.
constexpr auto kStartLimit = std::chrono::seconds(30);  // start limit: 30 s
constexpr auto kStopLimit = std::chrono::seconds(5);    // stop limit: 5 s

}  // namespace

DemoProvider::DemoProvider(bool ownCertificateAuthority)
    : m_ownCertificateAuthority(ownCertificateAuthority) {
  // Tests make their providers before any worker thread starts, so the environment is still
  // theirs to change.
  KeepLoopbackOffProxies();
  // Standard error goes straight to the test's own stderr, so only standard output is read, where
  // Start looks for the READY or WAITING line.
  m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

// With a shared CA, every provider in the test program uses one function-local static folder made
// on the first call, so the certificates from the first start serve later ones. With its own CA,
// they live in this object's folder and last across its restarts.
QString DemoProvider::CertificateFolder() const {
  if (m_ownCertificateAuthority) return m_dir.path() + QStringLiteral("/certs");
  static const QTemporaryDir shared;  // removed when the test program ends
  return shared.path() + QStringLiteral("/certs");
}

DemoProvider::~DemoProvider() { Stop(); }

// Removes a gate file left by an earlier run, so the provider waits again until Listen recreates
// it. It starts on m_port, which stays 0 (any port) unless ReservePort was called.
bool DemoProvider::StartClosed(const QStringList& arguments) {
  QFile::remove(m_dir.path() + QStringLiteral("/listen"));
  return Start(arguments + QStringList{QStringLiteral("--listen-when"),
                                       m_dir.path() + QStringLiteral("/listen")},
               m_port);
}

// Creating the empty gate file is the whole signal; nothing is written, and the file closes when
// gate goes out of scope.
void DemoProvider::Listen() {
  QFile gate(m_dir.path() + QStringLiteral("/listen"));
  gate.open(QIODevice::WriteOnly);
}

void DemoProvider::SetRules(const QStringList& rules) {
  // QSaveFile writes to a temporary file and replaces rules only on commit, so the provider never
  // reads a half-written file. Every rule ends in a newline: rules A and B give "A\nB\n".
  QSaveFile file(m_dir.path() + QStringLiteral("/rules"));
  if (file.open(QIODevice::WriteOnly)) {
    file.write((rules.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    file.commit();
  }
}

bool DemoProvider::Start(const QStringList& arguments, int port) {
  // Ends any earlier run first, so one object never owns two processes.
  Stop();
  // Without its folder the provider would put its files at the root of the file system.
  if (!m_dir.isValid() || CertificateFolder() == QLatin1String("/certs")) return false;
  QStringList all{QStringLiteral(ZV_DEMO_PROVIDER), QStringLiteral("--port"), QString::number(port),
                  QStringLiteral("--certs"), CertificateFolder(), QStringLiteral("--log"),
                  m_dir.path() + QStringLiteral("/requests.log"),
                  // A test that dies without cleaning up (a sanitizer's abort) closes the
                  // provider's standard input, and the provider ends with it.
                  QStringLiteral("--exit-with-stdin"), QStringLiteral("--behave-from"),
                  m_dir.path() + QStringLiteral("/rules")};
  all += arguments;
  m_process.start(QStringLiteral("python3"), all);
  if (!m_process.waitForStarted(static_cast<int>(kStartLimit.count() * 1000))) return false;
  QDeadlineTimer deadline(kStartLimit);
  QByteArray line;
  // Collects output until it holds a full line. Each wait is limited to what is left of the same
  // deadline, so reading takes at most the start limit.
  while (!line.endsWith('\n') && !deadline.hasExpired()) {
    if (!m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    line += m_process.readAllStandardOutput();
  }
  if (line.startsWith("WAITING")) return true;  // listens on the port it was given, later
  if (!line.startsWith("READY ")) {
    Stop();
    return false;
  }
  // Skips the six characters of "READY " and trims the newline: "READY 40123\n" gives 40123. A
  // non-number gives 0, and so false.
  m_port = line.mid(6).trimmed().toInt();
  return m_port > 0;
}

void DemoProvider::Stop() {
  if (m_process.state() == QProcess::NotRunning) return;
  m_process.terminate();
  // terminate asks the process to end; kill is used only if it has not ended within the stop
  // limit.
  if (!m_process.waitForFinished(static_cast<int>(kStopLimit.count() * 1000))) {
    m_process.kill();
    m_process.waitForFinished(static_cast<int>(kStopLimit.count() * 1000));
  }
}

int DemoProvider::ReservePort() {
  m_port = FreePort();
  return m_port;
}

QString DemoProvider::Url(const QString& path) const {
  return QStringLiteral("https://") + Host() + path;
}

QString DemoProvider::CaBundle() const { return CertificateFolder() + QStringLiteral("/ca.pem"); }

// Writes Host and CaBundle into an [install] section, then the extra lines as given, replacing any
// earlier file.
QString DemoProvider::UseAsInstallation(const QString& extraLines) {
  if (!m_dir.isValid()) return {};
  const QString path = m_dir.path() + QStringLiteral("/install.conf");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write("[install]\nWebServerHost=" + Host().toUtf8() + "\nCaBundle=" + CaBundle().toUtf8() +
               "\n" + extraLines.toUtf8());
  }
  qputenv("ZORVALENT_VPN_INSTALL_CONF", QFile::encodeName(path));
  return path;
}

std::vector<ProviderRequest> DemoProvider::Requests() const {
  std::vector<ProviderRequest> requests;
  QFile file(m_dir.path() + QStringLiteral("/requests.log"));
  if (!file.open(QIODevice::ReadOnly)) return requests;
  // Each line is split at spaces. The first field is the time; the second is the path when it is
  // GET, otherwise the second field itself. "1.5 GET /list.xml" gives /list.xml and "1.5 CONNECT"
  // gives CONNECT. Lines with fewer than two fields, such as the empty one after the last newline,
  // are skipped, and a missing log gives no requests.
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw);
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() < 2) continue;
    ProviderRequest request;
    request.time = parts.at(0).toDouble();
    request.what = parts.at(1) == QLatin1String("GET") ? parts.value(2) : parts.at(1);
    requests.push_back(request);
  }
  return requests;
}

QStringList DemoProvider::Paths() const {
  QStringList paths;
  for (const ProviderRequest& request : Requests())
    if (request.what != QLatin1String("CONNECT")) paths.append(request.what);
  return paths;
}

int DemoProvider::Connections() const {
  int count = 0;
  for (const ProviderRequest& request : Requests())
    if (request.what == QLatin1String("CONNECT")) ++count;
  return count;
}

void DemoProvider::ClearLog() { QFile::remove(m_dir.path() + QStringLiteral("/requests.log")); }

int DemoProvider::FreePort() {
  // Binding to port 0 on loopback lets the system choose a free port, which getsockname reads
  // back. 0 comes back when the socket, bind or lookup fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QDeadlineTimer deadline(limit);
  // done is checked before the deadline, so a condition that already holds returns true even with
  // a zero limit. Events of this thread run for up to 20 ms per round, with a 5 ms sleep between
  // checks.
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

QByteArray ReadFileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void KeepLoopbackOffProxies() {
  // Both spellings are set because programs differ in which one they read.
  qputenv("no_proxy", "127.0.0.1,localhost");
  qputenv("NO_PROXY", "127.0.0.1,localhost");
}

}  // namespace testsupport
