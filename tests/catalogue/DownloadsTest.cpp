// Whole bodies from a real HTTPS server on loopback (the demo provider with its test CA), and
// the files they are written to.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "catalogue/CatalogueDownloads.h"
#include "platform/PlatformFactory.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::DemoProvider;

QString S(const char* text) { return QString::fromUtf8(text); }

// Short limits, so that a server that never answers costs a second, not half a minute.
catalogue::DownloadLimits ShortLimits() {
  catalogue::DownloadLimits limits;
  limits.connect = std::chrono::seconds(2);
  limits.stall = std::chrono::seconds(1);
  limits.total = std::chrono::seconds(3);
  return limits;
}

std::unique_ptr<platform::IHttpSession> Session(const QString& caBundle, bool reuse = true) {
  platform::HttpSessionOptions options;
  options.caBundle = caBundle;
  options.reuseConnections = reuse;
  return platform::CreateHttpSession(options);
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_body = S("<?xml version=\"1.0\"?><page>").toUtf8();
    for (int i = 0; i < 200; ++i) m_body += "<line n=\"" + QByteArray::number(i) + "\"/>";
    m_body += "</page>";
    m_bodyFile = m_dir.filePath(S("body.xml"));
    QFile file(m_bodyFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(m_body);
  }

  QString Serve(const char* path) { return S(path) + S("=") + m_bodyFile; }

  testsupport::IsolatedHome m_home;
  QTemporaryDir m_dir;
  QByteArray m_body;
  QString m_bodyFile;
};

// Each way of answering, against one body of about 3 KiB and a 1 MiB limit.
TEST_F(Downloads, WholeBodyOrNothing) {
  const struct {
    const char* how;
    bool delivered;
  } cases[] = {
      {"ok", true},
      {"pieces", true},  // pieces of 100 bytes with pauses: read to the end anyway
      {"404", false},    // error pages are not answers
      {"500", false},
      {"status=500", false},     // the right body under an error status is not an answer either
      {"status=203", true},      // any 2xx is
      {"reset", false},          // connection reset in mid-body
      {"cut", false},            // closed before the announced length
      {"huge", false},           // 64 MiB without a length: over the limit while counting
      {"huge-declared", false},  // 64 MiB announced: refused before reading
      {"silent", false},         // never answers: the stall limit ends it
      {"slow", false},           // a byte every 0.2 s: the total limit ends it
  };
  QStringList arguments;
  int row = 0;
  for (const auto& c : cases) {
    const QString path = S("/t/") + QString::number(row++);
    arguments << S("--serve") << path + S("=") + m_bodyFile;
    arguments << S("--behave") << path + S("=") + S(c.how);
  }
  DemoProvider provider;
  ASSERT_TRUE(provider.Start(arguments));
  const catalogue::DownloadLimits limits = ShortLimits();
  row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const QString path = S("/t/") + QString::number(row++);
    // A session per case: a failed transfer must not spoil the next case's connection.
    const auto session = Session(provider.CaBundle());
    const std::optional<QByteArray> body =
        catalogue::ReadWholeBody(*session, provider.Url(path), limits, 1u << 20);
    EXPECT_EQ(body.has_value(), c.delivered);
    if (c.delivered && body) {
      EXPECT_EQ(*body, m_body);
    }
  }
}

TEST_F(Downloads, BodyLimitIsExact) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start({S("--serve"), Serve("/t/body")}));
  const auto session = Session(provider.CaBundle());
  const auto limits = ShortLimits();
  const std::size_t size = static_cast<std::size_t>(m_body.size());
  EXPECT_TRUE(catalogue::ReadWholeBody(*session, provider.Url(S("/t/body")), limits, size));
  EXPECT_FALSE(catalogue::ReadWholeBody(*session, provider.Url(S("/t/body")), limits, size - 1));
}

TEST_F(Downloads, CertificatesAreChecked) {
  DemoProvider provider;
  DemoProvider other(/*ownCertificateAuthority=*/true);  // an unrelated CA
  ASSERT_TRUE(provider.Start());
  ASSERT_TRUE(other.Start());
  const QString url = provider.Url(S("/support/vpn/banner.html"));
  const auto limits = ShortLimits();
  EXPECT_TRUE(catalogue::ReadWholeBody(*Session(provider.CaBundle()), url, limits, 1u << 20));
  // The system's authorities do not know the test CA; neither does another CA.
  EXPECT_FALSE(catalogue::ReadWholeBody(*Session(QString()), url, limits, 1u << 20));
  EXPECT_FALSE(catalogue::ReadWholeBody(*Session(other.CaBundle()), url, limits, 1u << 20));
  // The certificate names 127.0.0.1 only: the same server under another name is refused.
  EXPECT_FALSE(catalogue::ReadWholeBody(*Session(provider.CaBundle()),
                                        QString(url).replace(S("127.0.0.1"), S("localhost")),
                                        limits, 1u << 20));
}

TEST_F(Downloads, OnlyHttpAddressesAreFetched) {
  const auto session = Session(QString());
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                          "dict://127.0.0.1:1/x", "/etc/passwd", ""}) {
    const platform::HttpResult result = session->Get(S(url), ShortLimits().For(1u << 20));
    EXPECT_FALSE(result.transportOk) << url;
    EXPECT_TRUE(result.body.isEmpty()) << url;
  }
}

// One session keeps its connection from one download to the next; without reuse every download
// opens its own.
TEST_F(Downloads, ConnectionReuse) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start({S("--orumina"), S("3")}));
  const QStringList paths{S("/support/vpn/banner.html"), S("/support/vpn/images/banner.png"),
                          S("/support/vpn/openvpn/file/203_0_113_1.ovpn"),
                          S("/support/vpn/openvpn/file/203_0_113_2.ovpn")};
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "reuse" : "fresh");
    provider.ClearLog();
    const auto session = Session(provider.CaBundle(), reuse);
    for (const QString& path : paths)
      EXPECT_TRUE(catalogue::ReadWholeBody(*session, provider.Url(path), ShortLimits(), 1u << 20));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return provider.Paths().size() == 4; },
                                       std::chrono::seconds(5)));
    EXPECT_EQ(provider.Paths(), paths);
    EXPECT_EQ(provider.Connections(), reuse ? 1 : 4);
  }
}

TEST_F(Downloads, FilesAreReplacedWhole) {
  const QString folder = m_dir.filePath(S("server"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString path = folder + S("/203_0_113_1.ovpn");
  const auto privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

  ASSERT_TRUE(catalogue::WriteFileReplacing(path, "first", privateFile));
  EXPECT_EQ(testsupport::ReadFileBytes(path), QByteArray("first"));
  ASSERT_TRUE(catalogue::WriteFileReplacing(path, "second, longer", privateFile));
  EXPECT_EQ(testsupport::ReadFileBytes(path), QByteArray("second, longer"));
  ASSERT_TRUE(catalogue::WriteFileReplacing(path, QByteArray(), privateFile));
  EXPECT_EQ(QFileInfo(path).size(), 0);
  EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

  // Targets that cannot be written: nothing changes and nothing is left behind.
  const QString aFolder = folder + S("/a-folder.ovpn");
  ASSERT_TRUE(QDir().mkpath(aFolder));
  EXPECT_FALSE(catalogue::WriteFileReplacing(aFolder, "x", privateFile));
  EXPECT_TRUE(QFileInfo(aFolder).isDir());
  EXPECT_FALSE(catalogue::WriteFileReplacing(folder + S("/missing/x.ovpn"), "x", privateFile));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{S("203_0_113_1.ovpn")});
}

TEST_F(Downloads, TempFolder) {
  const QByteArray oldTmp = qgetenv("TMPDIR");
  const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });

  // A fresh temporary folder: ours is made, private to this user.
  const QString tmp = m_dir.filePath(S("tmp"));
  ASSERT_TRUE(QDir().mkpath(tmp));
  qputenv("TMPDIR", QFile::encodeName(tmp));
  EXPECT_EQ(catalogue::GetTempFolder(), tmp + S("/ZorvalentVPN/"));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(tmp + S("/ZorvalentVPN")).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(catalogue::GetTempFolder(), tmp + S("/ZorvalentVPN/")) << "found again";

  // A folder anyone may write into, a link in its place, a file in its place, or a temporary
  // folder that is not a folder: no temporary folder.
  const QString shared = m_dir.filePath(S("shared"));
  ASSERT_TRUE(QDir().mkpath(shared + S("/ZorvalentVPN")));
  ASSERT_EQ(::chmod(QFile::encodeName(shared + S("/ZorvalentVPN")).constData(), 0777), 0);
  const QString linked = m_dir.filePath(S("linked"));
  ASSERT_TRUE(QDir().mkpath(linked));
  ASSERT_TRUE(QFile::link(tmp + S("/ZorvalentVPN"), linked + S("/ZorvalentVPN")));
  const QString plain = m_dir.filePath(S("plain"));
  ASSERT_TRUE(QDir().mkpath(plain));
  QFile(plain + S("/ZorvalentVPN")).open(QIODevice::WriteOnly);
  const QString notAFolder = m_bodyFile;
  for (const QString& folder : {shared, linked, plain, notAFolder}) {
    qputenv("TMPDIR", QFile::encodeName(folder));
    EXPECT_EQ(catalogue::GetTempFolder(), QString()) << folder.toStdString();
  }
}

}  // namespace
