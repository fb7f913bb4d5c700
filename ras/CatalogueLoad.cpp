// The catalogue load of CVPNConnMgr: server list, banner, OpenVPN profiles, and the message
// that tells the windows the catalogue is ready.

#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include "catalogue/BannerPage.h"
#include "catalogue/ProviderEndpoints.h"
#include "catalogue/ServerList.h"
#include "common/DataFolders.h"
#include "common/Messages.h"
#include "common/StatusTexts.h"
#include "ras/VPNConnMgr.h"

namespace {

Q_LOGGING_CATEGORY(lcRas, "zorvalent.ras")

// The picture is shown and then deleted by the main window; a profile may hold keys.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

platform::IHttpSession& CVPNConnMgr::HttpSession() {
  if (!m_pHttpSession) {
    m_install = InstallSettings::Load();
    platform::HttpSessionOptions options;
    options.caBundle = m_install.caBundle;
    options.reuseConnections = m_bReuseConnections;
    // Lets the program's end cut a download short instead of waiting for its limits.
    options.shouldAbort = [] { return QThread::currentThread()->isInterruptionRequested(); };
    m_pHttpSession = m_deps.httpSessions(options);
  }
  return *m_pHttpSession;
}

QString CVPNConnMgr::WebServerUrl(const QString& path) const {
  return endpoints::WebServerUrl(m_install, path);
}

void CVPNConnMgr::OnLoadCatalog(std::uintptr_t, std::intptr_t) {
  // One session for the whole load: the list, the banner and every profile share a connection.
  m_pHttpSession.reset();
  HttpSession();
  const bool loaded = LoadServerList();
  if (loaded) {
    LoadBanner();
    const qsizetype profiles = m_arrProfileNames.size();
    for (qsizetype i = 0; i < profiles; ++i) DownloadProfile(m_arrProfileNames.at(i));
  }
  m_pHttpSession.reset();

  IMessageWindow* mainDlg = m_pMainDlg.load();
  if (loaded) {
    LoadStoredEntry();
    m_bOfflineShown = false;
    SendWindowText(mainDlg, msg::STATUS, status::NotConnected(), connstate::IDLE);
    SendWindowMessage(mainDlg, msg::CATALOG_READY, 0, 0);
    SendWindowMessage(m_pConnDlg.load(), msg::CATALOG_READY, 0, 0);
    return;
  }

  if (!m_bOfflineShown) {
    SendWindowText(mainDlg, msg::STATUS, status::Offline(), connstate::IDLE);
    m_bOfflineShown = true;
  }
  // The next attempt is queued kRetryDelay from now. The thread is not put to sleep meanwhile,
  // so a request that arrives in the pause is handled at once instead of after it.
  // Precise: a coarse timer of this length may fire up to 150 ms early.
  QTimer::singleShot(kRetryDelay, Qt::PreciseTimer, this,
                     [this] { PostThreadMessage(msg::LOAD_CATALOG, 0, 0); });
}

bool CVPNConnMgr::LoadServerList() {
  m_arrServices.clear();
  m_arrServerNames.clear();
  m_arrServerAddrs.clear();
  m_arrProfileNames.clear();
  m_strShareKey.clear();
  m_strOruminaShareKey.clear();
  m_strDnsPrimary.clear();
  m_strDnsSecondary.clear();

  platform::IHttpSession& session = HttpSession();
  if (!m_pXmlDoc) return false;
  const std::optional<QByteArray> body =
      catalogue::ReadWholeBody(session, WebServerUrl(QLatin1String(endpoints::SERVER_LIST)),
                               m_downloadLimits, m_downloadLimits.serverListBytes);
  if (!body) return false;
  std::optional<catalogue::ServerCatalog> catalog = catalogue::ParseServerList(*body, *m_pXmlDoc);
  if (!catalog) {
    qCInfo(lcRas) << "the server list is not a server list";
    return false;
  }
  m_arrServices = std::move(catalog->services);
  m_arrServerNames = std::move(catalog->serverNames);
  m_arrServerAddrs = std::move(catalog->serverAddrs);
  m_arrProfileNames = std::move(catalog->profileNames);
  m_strShareKey = std::move(catalog->shareKey);
  m_strOruminaShareKey = std::move(catalog->oruminaShareKey);
  m_strDnsPrimary = std::move(catalog->dnsPrimary);
  m_strDnsSecondary = std::move(catalog->dnsSecondary);
  qCInfo(lcRas) << "server list loaded:" << m_arrServerNames.size() << "servers";
  return true;
}

bool CVPNConnMgr::LoadBanner() {
  platform::IHttpSession& session = HttpSession();
  if (!m_pXmlDoc) return false;
  const QString pageUrl = WebServerUrl(QLatin1String(endpoints::BANNER_PAGE));
  const std::optional<QByteArray> body = catalogue::ReadWholeBody(
      session, pageUrl, m_downloadLimits, m_downloadLimits.bannerPageBytes);
  if (!body) return false;
  const std::optional<QByteArray> text = catalogue::ConvertToUtf8(*body, m_install.bannerCodePage);
  if (!text) {
    qCInfo(lcRas) << "banner page: unknown code page" << m_install.bannerCodePage;
    return false;
  }
  const catalogue::BannerPage page = catalogue::ParseBannerPage(*text, *m_pXmlDoc);
  if (page.link) m_strBannerLink = *page.link;
  if (!page.pictureSource) return false;

  std::optional<QByteArray> picture;
  const QStringList urls =
      catalogue::BannerPictureUrls(catalogue::GetBannerBaseUrl(pageUrl), *page.pictureSource);
  for (const QString& url : urls) {
    picture =
        catalogue::ReadWholeBody(session, url, m_downloadLimits, m_downloadLimits.pictureBytes);
    if (picture) break;
  }
  if (!picture) return false;

  // Without a temporary folder the picture goes to the current folder.
  m_strBannerImage = catalogue::GetTempFolder() + QStringLiteral("bn");
  catalogue::WriteFileReplacing(m_strBannerImage, *picture, kPrivateFile);
  return true;
}

bool CVPNConnMgr::DownloadProfile(const QString& name) {
  if (!catalogue::IsSafeProfileName(name)) {
    qCWarning(lcRas).noquote() << "refused the profile name" << name
                               << "from the server list: not a plain file name";
    return false;
  }
  platform::IHttpSession& session = HttpSession();
  const std::optional<QByteArray> body =
      catalogue::ReadWholeBody(session, WebServerUrl(QLatin1String(endpoints::PROFILE_BASE) + name),
                               m_downloadLimits, m_downloadLimits.profileBytes);
  if (!body) return false;
  QString folder;
  GetServerFolder(folder);
  catalogue::WriteFileReplacing(folder + QLatin1Char('/') + name, *body, kPrivateFile);
  return true;
}
