// The catalogue load as the windows see it: CVPNConnMgr on its own thread fetching from the demo
// provider (real HTTPS on 127.0.0.1), reporting to two recording windows on the test's thread.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "catalogue/CatalogueDownloads.h"
#include "common/DataFolders.h"
#include "common/Messages.h"
#include "platform/PlatformFactory.h"
#include "ras/VPNConnMgr.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::DemoProvider;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

QString S(const char* text) { return QString::fromUtf8(text); }

// Qt's own event dispatcher instead of GLib's, chosen before the application object exists. GLib
// is not built with ThreadSanitizer, so the wake-up of a worker's loop through GLib's event fd
// looks like a race to it; Qt's dispatcher does the same inside Qt, where the suppressions apply.
const bool kQtDispatcher = qputenv("QT_NO_GLIB", "1");

const QString kListPath = S("/support/vpn/r7mk2qzw8vhc4tnd0pyx6jbf3lsa9ge1/serverlist.xml");
const QString kBannerPath = S("/support/vpn/banner.html");
const QString kPicturePath = S("/support/vpn/images/banner.png");
const QString kProfileBase = S("/support/vpn/openvpn/file/");

QString Fixture(const char* name) {
  return QStringLiteral(ZV_CATALOGUE_DATA_DIR "/") + QString::fromUtf8(name);
}

// One message as a window received it.
struct Received {
  QString window;
  unsigned number = 0;
  QString text;
  std::intptr_t lParam = 0;
  bool operator==(const Received&) const = default;
};

void PrintTo(const Received& r, std::ostream* out) {
  *out << r.window.toStdString() << ':' << r.number << " \"" << r.text.toStdString() << "\" "
       << r.lParam;
}

// A window on the test's thread that writes down every message of the catalogue load.
class RecordingWindow : public MessageWindow<QObject> {
 public:
  RecordingWindow(const QString& name, std::vector<Received>& log,
                  std::function<void()> onReady = {}) {
    for (const unsigned number : {msg::STATUS, msg::ADDRESS, msg::CLOCK, msg::CATALOG_READY}) {
      OnMessage(number, [name, number, &log, onReady](const WindowMessage& m) {
        log.push_back({name, number, m.text != nullptr ? *m.text : QString(), m.lParam});
        if (number == msg::CATALOG_READY && onReady) onReady();
        return std::intptr_t{0};
      });
    }
  }
};

const Received kNotConnected{S("main"), msg::STATUS, S("未接続"), -1};
const Received kOffline{S("main"), msg::STATUS, S("インターネット未接続"), -1};
const Received kReadyMain{S("main"), msg::CATALOG_READY, QString(), 0};
const Received kReadyPage{S("page"), msg::CATALOG_READY, QString(), 0};

class CatalogueLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The picture goes below $TMPDIR: keep it inside the test's own folders.
    m_oldTmp = qgetenv("TMPDIR");
    m_tmp = m_home.Root() + S("/tmp");
    QDir().mkpath(m_tmp);
    qputenv("TMPDIR", QFile::encodeName(m_tmp));
    CreateDataFolders();
    GetServerFolder(m_serverFolder);
  }

  void TearDown() override {
    StopManager();
    qputenv("TMPDIR", m_oldTmp);
  }

  // Starts the manager as the main window does: references set, then 1130 posted.
  void StartManager(bool withPage = true) {
    m_mgr = std::make_unique<CVPNConnMgr>();
    m_mgr->m_pXmlDoc = std::make_shared<pugi::xml_document>();
    m_mgr->m_downloadLimits.connect = 2s;
    m_mgr->m_downloadLimits.stall = 1s;
    m_mgr->m_downloadLimits.total = 3s;
    m_mgr->m_pMainDlg = &m_main;
    if (withPage) m_mgr->m_pConnDlg = &m_page;
    ASSERT_TRUE(m_mgr->CreateThread());
    m_mgr->PostThreadMessage(msg::LOAD_CATALOG, 0, 0);
  }

  // Stops the manager's thread. The windows are let go first, and the test's thread keeps
  // serving events meanwhile, so that a message already on its way cannot hold the stop up.
  void StopManager() {
    if (!m_mgr) return;
    m_mgr->m_pMainDlg = nullptr;
    m_mgr->m_pConnDlg = nullptr;
    EXPECT_TRUE(WaitUntil([this] { return m_mgr->StopThread(50ms); }, 20s));
  }

  bool WaitForReady() {
    return WaitUntil([this] { return Count(kReadyMain) > 0 && Count(kReadyPage) > 0; }, 30s);
  }

  int Count(const Received& what) const {
    return static_cast<int>(std::count(m_log.begin(), m_log.end(), what));
  }

  int RequestsOf(const DemoProvider& provider, const QString& path) const {
    return static_cast<int>(provider.Paths().count(path));
  }

  QByteArray Fetch(const DemoProvider& provider, const QString& path) {
    platform::HttpSessionOptions options;
    options.caBundle = provider.CaBundle();
    return catalogue::ReadWholeBody(*platform::CreateHttpSession(options), provider.Url(path),
                                    catalogue::DownloadLimits{}, 1u << 20)
        .value_or(QByteArray());
  }

  QString ProfilePath(const char* name) const { return m_serverFolder + S("/") + S(name); }

  void Seed(const char* name, const QByteArray& bytes) {
    QFile file(ProfilePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }

  testsupport::IsolatedHome m_home;
  QByteArray m_oldTmp;
  QString m_tmp;
  QString m_serverFolder;
  std::vector<Received> m_log;
  QStringList m_namesAtReady;  // the catalogue as the main window finds it on 1131
  RecordingWindow m_main{S("main"), m_log, [this] {
                           if (m_mgr) m_namesAtReady = m_mgr->m_arrServerNames;
                         }};
  RecordingWindow m_page{S("page"), m_log};
  std::unique_ptr<CVPNConnMgr> m_mgr;
};

TEST_F(CatalogueLoad, FirstAttempt) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start());
  provider.UseAsInstallation();
  StartManager();
  ASSERT_TRUE(WaitForReady());
  StopManager();
  const int loadConnections = provider.Connections();

  // "未接続" once, then the main window, then the page.
  EXPECT_EQ(m_log, (std::vector<Received>{kNotConnected, kReadyMain, kReadyPage}));

  const QStringList names{S("ペルタス 東京01"),  S("ペルタス 大阪01"), S("ZANKL 東京01"),
                          S("ZANKL 福岡01"),     S("オルミナ 東京01"), S("オルミナ 大阪01"),
                          S("オルミナ 名古屋01")};
  EXPECT_EQ(m_namesAtReady, names);
  EXPECT_EQ(m_mgr->m_arrServerNames, names);
  EXPECT_EQ(
      m_mgr->m_arrServerAddrs,
      (QStringList{S("198.51.100.11"), S("198.51.100.12"), S("198.51.100.21"), S("198.51.100.22"),
                   S("203.0.113.1"), S("203.0.113.2"), S("203.0.113.3")}));
  EXPECT_EQ(m_mgr->m_arrServices, (QStringList{S("ペルタス"), S("ザンクル"), S("オルミナ")}));
  const QStringList profiles{S("203_0_113_1.ovpn"), S("203_0_113_2.ovpn"), S("203_0_113_3.ovpn")};
  EXPECT_EQ(m_mgr->m_arrProfileNames, profiles);
  EXPECT_EQ(m_mgr->m_strDnsPrimary, S("203.0.113.53"));
  EXPECT_EQ(m_mgr->m_strDnsSecondary, S("203.0.113.54"));
  EXPECT_EQ(m_mgr->m_strShareKey, S("demo-share-key"));
  EXPECT_EQ(m_mgr->m_strOruminaShareKey, S("demo-orumina-key"));
  EXPECT_FALSE(m_mgr->m_bOfflineShown);
  EXPECT_EQ(m_mgr->m_rasEntry.dwVpnStrategy, 0u) << "no stored dial-up entry yet";
  EXPECT_FALSE(m_mgr->m_bPasswordSaved);

  // The banner, its picture in the private temporary folder, and every profile, each asked for
  // once, in this order, over one connection.
  EXPECT_EQ(m_mgr->m_strBannerLink, S("https://www.zorvalent.example/campaign/"));
  EXPECT_EQ(m_mgr->m_strBannerImage, m_tmp + S("/ZorvalentVPN/bn"));
  EXPECT_EQ(testsupport::ReadFileBytes(m_mgr->m_strBannerImage), Fetch(provider, kPicturePath));
  for (const QString& name : profiles)
    EXPECT_EQ(testsupport::ReadFileBytes(m_serverFolder + S("/") + name),
              Fetch(provider, kProfileBase + name))
        << name.toStdString();
  EXPECT_EQ(QDir(m_serverFolder).entryList(QDir::Files | QDir::Hidden), profiles);
  EXPECT_EQ(provider.Paths().mid(0, 6),
            (QStringList{kListPath, kBannerPath, kPicturePath, kProfileBase + profiles[0],
                         kProfileBase + profiles[1], kProfileBase + profiles[2]}));
  EXPECT_EQ(loadConnections, 1);
}

// Until the connection page exists, the catalogue-ready message goes to the main window only.
TEST_F(CatalogueLoad, NoPageYet) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start());
  provider.UseAsInstallation();
  StartManager(/*withPage=*/false);
  ASSERT_TRUE(WaitUntil([this] { return Count(kReadyMain) > 0; }, 30s));
  StopManager();
  EXPECT_EQ(m_log, (std::vector<Received>{kNotConnected, kReadyMain}));
}

// A list that arrives in pieces shorter than 256 bytes, with pauses, is read to its end.
TEST_F(CatalogueLoad, ListInSmallPieces) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start({S("--behave"), kListPath + S("=pieces")}));
  provider.UseAsInstallation();
  StartManager();
  ASSERT_TRUE(WaitForReady());
  StopManager();
  EXPECT_EQ(m_mgr->m_arrServerNames.size(), 7);
}

// Offline at first, then answering with error pages, then up: "インターネット未接続" once, the
// attempts about 3 s apart, and after the recovery every server listed once. The provider's
// process starts before the manager's thread and only changes its ways later: a process
// started from a program that already runs threads is beyond ThreadSanitizer.
TEST_F(CatalogueLoad, OfflineRetriesThenRecovers) {
  DemoProvider provider;
  ASSERT_GT(provider.ReservePort(), 0);
  provider.SetRules({kListPath + S("=status=500")});
  ASSERT_TRUE(provider.StartClosed());
  provider.UseAsInstallation();
  StartManager();
  ASSERT_TRUE(WaitUntil([this] { return Count(kOffline) > 0; }, 10s));  // refused: nobody there

  provider.Listen();
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf(provider, kListPath) >= 2; }, 15s));
  provider.SetRules({});
  ASSERT_TRUE(WaitForReady());
  StopManager();

  EXPECT_EQ(m_log, (std::vector<Received>{kOffline, kNotConnected, kReadyMain, kReadyPage}));
  EXPECT_EQ(m_mgr->m_arrServerNames.size(), 7);
  EXPECT_EQ(m_mgr->m_arrServerAddrs.size(), 7);
  EXPECT_EQ(m_mgr->m_arrProfileNames.size(), 3);
  EXPECT_EQ(m_mgr->m_arrServices.size(), 3);

  std::vector<double> attempts;
  for (const auto& request : provider.Requests())
    if (request.what == kListPath) attempts.push_back(request.time);
  ASSERT_EQ(attempts.size(), 3u) << "two error pages and the good answer";
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(attempts[i] - attempts[i - 1], 2.9) << "attempt " << i;
    // Not much later either; the margin is for a loaded machine running sanitizer builds.
    EXPECT_LE(attempts[i] - attempts[i - 1], 8.0) << "attempt " << i;
  }
}

// A list without DNS never loads: it is asked for again and again, and nothing else is.
TEST_F(CatalogueLoad, ListWithoutDnsNeverLoads) {
  DemoProvider provider;
  ASSERT_TRUE(
      provider.Start({S("--serve"), kListPath + S("=") + Fixture("serverlist/no_dns.xml")}));
  provider.UseAsInstallation();
  StartManager();
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf(provider, kListPath) >= 2; }, 15s));
  StopManager();
  EXPECT_EQ(m_log, std::vector<Received>{kOffline});
  EXPECT_EQ(provider.Paths(), (QStringList{kListPath, kListPath}));
  EXPECT_TRUE(m_mgr->m_arrServerNames.isEmpty()) << "nothing of a failed list is kept";
  EXPECT_TRUE(m_mgr->m_strShareKey.isEmpty());
}

// Answers that are not a server list: the load fails at once ("インターネット未接続") and asks
// for nothing else.
TEST_F(CatalogueLoad, ListAnswersThatFail) {
  const char* const behaviours[] = {
      "garbage",    "404", "500",
      "status=500",  // a perfectly good list under an error status
      "reset",      "cut", "huge",
      "silent",  // never answers: ended by the stall limit
  };
  // Every provider starts before the first manager thread (see OfflineRetriesThenRecovers).
  std::vector<std::unique_ptr<DemoProvider>> providers;
  for (const char* how : behaviours) {
    providers.push_back(std::make_unique<DemoProvider>());
    ASSERT_TRUE(providers.back()->Start({S("--behave"), kListPath + S("=") + S(how)}));
  }
  for (std::size_t i = 0; i < providers.size(); ++i) {
    SCOPED_TRACE(behaviours[i]);
    m_log.clear();
    providers[i]->UseAsInstallation();
    StartManager();
    EXPECT_TRUE(WaitUntil([this] { return Count(kOffline) > 0; }, 15s));
    StopManager();
    m_mgr.reset();
    EXPECT_EQ(m_log, std::vector<Received>{kOffline});
    EXPECT_EQ(providers[i]->Paths(), QStringList{kListPath});
  }
}

TEST_F(CatalogueLoad, NoOruminaServerMeansNoProfileRequest) {
  DemoProvider provider;
  ASSERT_TRUE(
      provider.Start({S("--serve"), kListPath + S("=") + Fixture("serverlist/no_orumina.xml")}));
  provider.UseAsInstallation();
  StartManager();
  ASSERT_TRUE(WaitForReady());
  StopManager();
  EXPECT_EQ(m_log, (std::vector<Received>{kNotConnected, kReadyMain, kReadyPage}));
  EXPECT_EQ(provider.Paths(), (QStringList{kListPath, kBannerPath, kPicturePath}));
  EXPECT_TRUE(QDir(m_serverFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Banner and profile failures never fail the load, never replace a good profile from an earlier
// run, and leave no partial file behind.
TEST_F(CatalogueLoad, BannerAndProfileFailuresDoNotFailTheLoad) {
  const struct {
    const char* name;
    QStringList arguments;
    const char* link;  // m_strBannerLink afterwards
    bool picture;      // a picture was stored
    bool pictureAsked;
  } cases[] = {
      {"banner page 404", {S("--behave"), kBannerPath + S("=404")}, "", false, false},
      {"banner page garbage", {S("--behave"), kBannerPath + S("=garbage")}, "", false, false},
      {"banner page cut", {S("--behave"), kBannerPath + S("=cut")}, "", false, false},
      {"banner page not XHTML",
       {S("--serve"), kBannerPath + S("=") + Fixture("banner/not_xhtml.html")},
       "",
       false,
       false},
      {"link without picture",
       {S("--serve"), kBannerPath + S("=") + Fixture("banner/no_img_in_link.html")},
       "https://www.zorvalent.example/news/",
       false,
       false},
      {"picture reset",
       {S("--behave"), kPicturePath + S("=reset")},
       "https://www.zorvalent.example/campaign/",
       false,
       true},
      {"picture too large",
       {S("--behave"), kPicturePath + S("=huge")},
       "https://www.zorvalent.example/campaign/",
       false,
       true},
      {"picture 500",
       {S("--behave"), kPicturePath + S("=500")},
       "https://www.zorvalent.example/campaign/",
       false,
       true},
  };
  const char* const files[] = {"203_0_113_1.ovpn", "203_0_113_2.ovpn", "203_0_113_3.ovpn"};

  // Every provider starts before the first manager thread (see OfflineRetriesThenRecovers).
  std::vector<std::unique_ptr<DemoProvider>> providers;
  for (const auto& c : cases) {
    // One profile that never answers costs the stall limit: once is enough.
    const QStringList failingProfiles{
        S("--behave"),
        kProfileBase + S("203_0_113_1.ovpn=reset"),
        S("--behave"),
        kProfileBase + S("203_0_113_2.ovpn=status=500"),
        S("--behave"),
        kProfileBase + S("203_0_113_3.ovpn=") + S(providers.empty() ? "silent" : "cut")};
    providers.push_back(std::make_unique<DemoProvider>());
    ASSERT_TRUE(providers.back()->Start(c.arguments + failingProfiles));
  }

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    DemoProvider& provider = *providers[i];
    SCOPED_TRACE(c.name);
    m_log.clear();
    for (const char* file : files)
      Seed(file, QByteArray("good profile of an earlier run: ") + file);
    QFile::remove(m_tmp + S("/ZorvalentVPN/bn"));

    provider.UseAsInstallation();
    StartManager();
    EXPECT_TRUE(WaitForReady());
    StopManager();

    EXPECT_EQ(m_log, (std::vector<Received>{kNotConnected, kReadyMain, kReadyPage}));
    EXPECT_EQ(m_mgr->m_strBannerLink, S(c.link));
    EXPECT_EQ(m_mgr->m_strBannerImage.isEmpty(), !c.picture);
    EXPECT_FALSE(QFile::exists(m_tmp + S("/ZorvalentVPN/bn")));
    EXPECT_EQ(provider.Paths().contains(kPicturePath), c.pictureAsked);
    for (const char* file : files) {
      EXPECT_EQ(testsupport::ReadFileBytes(ProfilePath(file)),
                QByteArray("good profile of an earlier run: ") + file);
      EXPECT_TRUE(provider.Paths().contains(kProfileBase + S(file))) << file;
    }
    EXPECT_EQ(QDir(m_serverFolder).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "no temporary files left";
    m_mgr.reset();
  }
}

// Files that cannot be written are skipped: no server folder, no temporary folder (the picture
// then goes to "bn" in the current folder).
TEST_F(CatalogueLoad, FilesThatCannotBeWritten) {
  // Started before $TMPDIR goes bad: the provider keeps its own files below it.
  DemoProvider provider;
  ASSERT_TRUE(provider.Start());
  provider.UseAsInstallation();

  ASSERT_TRUE(QDir(m_serverFolder).removeRecursively());
  const QString work = m_home.Root() + S("/work");
  ASSERT_TRUE(QDir().mkpath(work));
  const QString oldCurrent = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work));
  QFile notAFolder(m_home.Root() + S("/not-a-folder"));
  ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
  qputenv("TMPDIR", QFile::encodeName(notAFolder.fileName()));

  StartManager();
  const bool ready = WaitForReady();
  StopManager();
  QDir::setCurrent(oldCurrent);
  ASSERT_TRUE(ready);

  EXPECT_EQ(m_log, (std::vector<Received>{kNotConnected, kReadyMain, kReadyPage}));
  EXPECT_EQ(provider.Paths().size(), 6)
      << "everything was still fetched: " << provider.Paths().join(S(" ")).toStdString();
  EXPECT_FALSE(QFileInfo::exists(m_serverFolder));
  EXPECT_EQ(m_mgr->m_strBannerImage, S("bn"));
  EXPECT_EQ(testsupport::ReadFileBytes(work + S("/bn")), Fetch(provider, kPicturePath));
}

// Addresses that would escape the server folder or bend the download address are refused; the
// other servers' profiles still come.
TEST_F(CatalogueLoad, UnsafeProfileNamesAreRefused) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start(
      {S("--serve"), kListPath + S("=") + Fixture("serverlist/unsafe_addresses.xml")}));
  provider.UseAsInstallation();
  StartManager();
  ASSERT_TRUE(WaitForReady());
  StopManager();
  EXPECT_EQ(m_mgr->m_arrProfileNames.size(), 5) << "the list keeps every オルミナ server";
  QStringList profileRequests;
  for (const QString& path : provider.Paths())
    if (path.startsWith(kProfileBase)) profileRequests.append(path);
  EXPECT_EQ(profileRequests, QStringList{kProfileBase + S("203_0_113_1.ovpn")});
  EXPECT_EQ(QDir(m_serverFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{S("203_0_113_1.ovpn")});
  EXPECT_FALSE(QFileInfo::exists(m_home.LocalAppData() + S("/escaped.ovpn")));
  EXPECT_FALSE(QFileInfo::exists(m_home.Root() + S("/escaped.ovpn")));
}

}  // namespace
