#include "pages/VPNConnDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>

#include "common/InstallSettings.h"
#include "common/Messages.h"
#include "common/ProfileStore.h"
#include "common/StatusTexts.h"
#include "openvpn/ConnectionEvent.h"
#include "openvpn/OVPNConnMgr.h"
#include "openvpn/OpenVPNSetup.h"
#include "pages/AccountCheck.h"
#include "pages/AccountProtection.h"
#include "pages/PageCommon.h"
#include "platform/PlatformFactory.h"
#include "ras/VPNConnMgr.h"
#include "res/Strings.h"

namespace pages {

// A drop-down list that says when its list is about to open.
class DropDownList : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> onDropDown;

  void showPopup() override {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
  }
};

}  // namespace pages

namespace {

constexpr int kPageWidth = 485;
constexpr int kPageHeight = 341;
constexpr int kFontPixels = 13;

// Control ids of the page that only the page itself uses.
enum ConnPageLabel : int {
  IDC_LABEL_SERVICE = 1043,
  IDC_LABEL_PROTOCOL = 1044,
  IDC_LABEL_SERVER = 1045,
  IDC_VERSION = 1046,
  IDC_LABEL_ACCOUNT = 1047,
  IDC_LABEL_USER = 1048,
  IDC_LABEL_PASSWORD = 1049,
  IDC_LINE_1 = 1050,
  IDC_LINE_2 = 1051,
  IDC_LINE_3 = 1052,
};

const QString kOpenVpnService = QStringLiteral("オルミナ");

// The services the page knows, by a text their names contain, in the order they are tested.
struct ServiceInfo {
  QString nameContains;
  QString key;  // picks the service's servers out of the server list
  QStringList protocols;
};

const std::vector<ServiceInfo>& Services() {
  static const std::vector<ServiceInfo> services{
      {QStringLiteral("ペルタス"), QStringLiteral("ペルタス"), {QStringLiteral("PPTP")}},
      {QStringLiteral("ザンクル"), QStringLiteral("ZANKL"),
       {QStringLiteral("PPTP"), QStringLiteral("L2TP")}},
      {QStringLiteral("トリヴェ"), QStringLiteral("トリヴェ"),
       {QStringLiteral("PPTP"), QStringLiteral("L2TP")}},
      {QStringLiteral("オルミナ"), QStringLiteral("オルミナ"),
       {QStringLiteral("PPTP"), QStringLiteral("L2TP"), QStringLiteral("OpenVPN")}},
  };
  return services;
}

// Selects entry `index`, or nothing when the list has no such entry.
void SelectIndex(QComboBox* list, int index) {
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// Dial-up protocol code of a protocol index: PPTP, L2TP, IKEv2; 0 for any other index.
int VpnStrategyOf(int protocolIndex) {
  switch (protocolIndex) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 7;
    default: return 0;
  }
}

// The banner page is fetched once and dropped: the provider counts the visit, nothing reads it.
void FetchInBackground(const QString& url) {
  const InstallSettings install = InstallSettings::Load();
  QThreadPool::globalInstance()->start([url, caBundle = install.caBundle] {
    platform::HttpSessionOptions options;
    options.caBundle = caBundle;
    const auto session = platform::CreateHttpSession(options);
    platform::HttpLimits limits;
    limits.maxBodyBytes = 1 << 20;  // banner page limit: 1 MiB
    // The thread pool is waited for when the program ends: keep a dead server from holding it.
    limits.connect = std::chrono::seconds(10);  // connect limit: 10 s
    limits.stall = std::chrono::seconds(10);    // stall limit: 10 s
    limits.total = std::chrono::seconds(20);    // whole fetch: 20 s
    static_cast<void>(session->Get(url, limits));
  });
}

}  // namespace

CVPNConnDlg::CVPNConnDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, QWidget* parent)
    : CVPNConnDlg(vpnConnMgr, ovpnConnMgr, Actions{}, parent) {}

CVPNConnDlg::CVPNConnDlg(CVPNConnMgr& vpnConnMgr, OVPNConnMgr& ovpnConnMgr, Actions actions,
                         QWidget* parent)
    : MessageWindow<QWidget>(parent),
      m_vpnConnMgr(vpnConnMgr),
      m_ovpnConnMgr(ovpnConnMgr),
      m_actions(std::move(actions)) {
  if (!m_actions.checkOpenVpnReady)
    m_actions.checkOpenVpnReady = [](QWidget* owner) { return ovpnsetup::CheckOpenVPNReady(owner); };
  if (!m_actions.openVpnEvent)
    m_actions.openVpnEvent = [this] { return m_ovpnConnMgr.m_hConnEvent.Get(); };
  if (!m_actions.rasConnected) m_actions.rasConnected = [this] { return m_vpnConnMgr.HasConnection(); };
  if (!m_actions.postThreadMessage)
    m_actions.postThreadMessage = [](CWorkerThread& manager, unsigned number) {
      manager.PostThreadMessage(number, 0, 0);
    };
  if (!m_actions.fetchBannerPage) m_actions.fetchBannerPage = FetchInBackground;

  OnMessage(msg::CATALOG_READY, [this](const WindowMessage&) { return OnCatalogueReady(); });
  OnMessage(msg::CONNECT_REQUEST, [this](const WindowMessage&) { return OnToggleRequest(); });
  OnMessage(msg::DISCONNECT_REQUEST, [this](const WindowMessage&) { return OnQuietToggleRequest(); });
  OnMessage(msg::CLOSE_REQUEST, [this](const WindowMessage&) { return OnShutdownRequest(); });
  OnInitDialog();
}

CVPNConnDlg::~CVPNConnDlg() = default;

void CVPNConnDlg::OnInitDialog() {
  setObjectName(QStringLiteral("141"));
  m_fontBold = pages::BoldFont(kFontPixels);
  setFont(m_fontBold);
  setGeometry(0, 0, kPageWidth, kPageHeight);
  setAutoFillBackground(true);

  const auto label = [this](int id, const QString& text, const QRect& rect) {
    auto* l = new QLabel(text, this);
    l->setObjectName(QString::number(id));
    l->setGeometry(rect);
    return l;
  };
  const auto line = [this](int id, const QRect& rect) {
    auto* f = new QFrame(this);
    f->setObjectName(QString::number(id));
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    f->setGeometry(rect);
  };
  const auto list = [this](QComboBox* box, int id, const QRect& rect, const QString& name) {
    box->setObjectName(QString::number(id));
    box->setGeometry(rect);
    box->setEditable(false);
    box->setAccessibleName(name);
  };

  auto* serviceLabel = label(IDC_LABEL_SERVICE, QStringLiteral("①サービスを選択"), {20, 20, 230, 13});
  m_service = new QComboBox(this);
  list(m_service, pagecontrol::SERVICE, {100, 38, 270, 15}, QStringLiteral("サービス"));
  serviceLabel->setBuddy(m_service);
  line(IDC_LINE_1, {80, 63, 300, 2});

  auto* protocolLabel = label(IDC_LABEL_PROTOCOL, QStringLiteral("②プロトコルを選択"), {20, 75, 230, 13});
  m_protocol = new pages::DropDownList(this);
  list(m_protocol, pagecontrol::PROTOCOL, {100, 93, 270, 15}, QStringLiteral("プロトコル"));
  protocolLabel->setBuddy(m_protocol);
  line(IDC_LINE_2, {80, 118, 300, 2});

  auto* serverLabel =
      label(IDC_LABEL_SERVER, QStringLiteral("③接続先VPNサーバーを選択"), {20, 130, 230, 13});
  m_server = new QComboBox(this);
  list(m_server, pagecontrol::SERVER, {100, 148, 270, 15}, QStringLiteral("接続先VPNサーバー"));
  serverLabel->setBuddy(m_server);
  line(IDC_LINE_3, {80, 173, 300, 2});

  label(IDC_LABEL_ACCOUNT, QStringLiteral("④ユーザー名・パスワードを入力"), {20, 185, 230, 13});
  auto* userLabel = label(IDC_LABEL_USER, QStringLiteral("ユーザー名"), {25, 208, 70, 15});
  m_user = new QLineEdit(this);
  m_user->setObjectName(QString::number(pagecontrol::USER_NAME));
  m_user->setGeometry(100, 208, 200, 18);
  m_user->setAccessibleName(QStringLiteral("ユーザー名"));
  userLabel->setBuddy(m_user);

  m_saveAccount = new QCheckBox(QStringLiteral("アカウント情報を保存する"), this);
  m_saveAccount->setObjectName(QString::number(pagecontrol::SAVE_ACCOUNT));
  m_saveAccount->setGeometry(305, 208, 200, 20);

  auto* passwordLabel = label(IDC_LABEL_PASSWORD, QStringLiteral("パスワード"), {25, 238, 70, 15});
  m_password = new QLineEdit(this);
  m_password->setObjectName(QString::number(pagecontrol::PASSWORD));
  m_password->setGeometry(100, 238, 200, 18);
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setAccessibleName(QStringLiteral("パスワード"));
  passwordLabel->setBuddy(m_password);

  m_connect = new QPushButton(QStringLiteral("接続する"), this);
  m_connect->setObjectName(QString::number(pagecontrol::CONNECT_BUTTON));
  m_connect->setGeometry(150, 266, 100, 50);
  // Enter presses the button when it has the focus, as a dialog's push button does; Enter in a
  // box does not connect behind the user's back.
  m_connect->setAutoDefault(true);

  label(IDC_VERSION, QStringLiteral("Version 2.2.1"), {350, 326, 100, 17});

  // Top to bottom, the account boxes before the box that saves them.
  setTabOrder(m_service, m_protocol);
  setTabOrder(m_protocol, m_server);
  setTabOrder(m_server, m_user);
  setTabOrder(m_user, m_password);
  setTabOrder(m_password, m_saveAccount);
  setTabOrder(m_saveAccount, m_connect);

  // Only the user's own choices count as changes, as the lists' selection-change notices do:
  // filling and selecting from the code changes nothing behind the page's back.
  connect(m_service, &QComboBox::activated, this, [this] { OnServiceChange(); });
  m_protocol->onDropDown = [this] { OnProtocolDropDown(); };
  connect(m_protocol, &QComboBox::activated, this, [this](int index) { OnProtocolChange(index); });
  // Every change of the password box counts, the page's own included.
  connect(m_password, &QLineEdit::textChanged, this, [this] { OnPasswordChange(); });
  connect(m_saveAccount, &QCheckBox::clicked, this, [this](bool checked) { OnSaveAccountClick(checked); });
  connect(m_connect, &QPushButton::clicked, this, [this] { OnConnectButton(); });

  m_bPasswordDirty = 0;
  EnableInputs(false);
}

QString CVPNConnDlg::BannerPageUrl() {
  return QStringLiteral("https://%1/support/vpn/banner.html").arg(InstallSettings::Load().webServerHost);
}

QWidget* CVPNConnDlg::Control(int id) const {
  return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CVPNConnDlg::EnableInputs(bool enable) {
  for (QWidget* input : std::initializer_list<QWidget*>{m_service, m_protocol, m_server, m_user,
                                                         m_password, m_saveAccount, m_connect})
    input->setEnabled(enable);
  setEnabled(enable);
}

void CVPNConnDlg::EnableControl(int id, bool enable) {
  if (QWidget* control = Control(id)) control->setEnabled(enable);
}

void CVPNConnDlg::SetControlText(int id, const QString& text) {
  if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setText(text);
}

int CVPNConnDlg::ServiceSelection() { return m_service->currentIndex(); }

std::optional<QString> CVPNConnDlg::FindServerAddress(const QString& text) const {
  const QStringList& names = m_vpnConnMgr.m_arrServerNames;
  const QStringList& addrs = m_vpnConnMgr.m_arrServerAddrs;
  for (qsizetype i = 0; i < names.size() && i < addrs.size(); ++i)
    if (names.at(i) == text) return addrs.at(i);
  return std::nullopt;
}

QString CVPNConnDlg::FillProtocols(const QString& serviceName) {
  for (const ServiceInfo& info : Services()) {
    if (serviceName.contains(info.nameContains)) {
      m_protocol->addItems(info.protocols);
      return info.key;
    }
  }
  return {};
}

void CVPNConnDlg::FillServers(const QString& key) {
  for (const QString& name : m_vpnConnMgr.m_arrServerNames)
    if (name.contains(key)) m_server->addItem(name);
}

std::intptr_t CVPNConnDlg::OnCatalogueReady() {
  // The lists are filled once per run; a repeated notice would only list everything twice.
  if (m_bCatalogHandled) return 0;
  m_bCatalogHandled = true;

  m_actions.fetchBannerPage(BannerPageUrl());
  m_nOpenVpnIndex = 2;

  int s = ProfileStore::GetProfileInt(settings::SECTION, settings::SERVICE_CHOICE,
                                      settings::SERVICE_CHOICE_DEFAULT);
  m_service->addItems(m_vpnConnMgr.m_arrServices);
  if (s >= m_vpnConnMgr.m_arrServices.size()) s = 0;

  if (s == -1) {
    // First start: nothing to restore, and no automatic connect without an account.
    EnableInputs(false);
    m_service->setEnabled(true);
    setEnabled(true);
    SelectIndex(m_service, 0);
    OnServiceChange();
    return 0;
  }

  QString key;
  if (s >= 0 && s <= 2) {
    SelectIndex(m_service, s);
    // The first three services by their positions in the provider's list.
    static const QString kNames[] = {QStringLiteral("ペルタス"), QStringLiteral("ザンクル"),
                                     QStringLiteral("オルミナ")};
    key = FillProtocols(kNames[s]);
  } else {
    SelectIndex(m_service, -1);
  }

  const int p = std::min(ProfileStore::GetProfileInt(settings::SECTION, settings::PROTO_CHOICE, 0), 2);
  const int v = ProfileStore::GetProfileInt(settings::SECTION, settings::SERVER_CHOICE, 0);
  if (s == 2) {
    SelectIndex(m_protocol, p);
    m_nPrevProtocol = p;
  } else {
    switch (m_vpnConnMgr.m_rasEntry.dwVpnStrategy) {
      case 3:
        SelectIndex(m_protocol, 1);
        m_nPrevProtocol = 1;
        break;
      case 7:
        SelectIndex(m_protocol, 2);
        m_nPrevProtocol = 1;
        break;
      default:
        SelectIndex(m_protocol, 0);
        m_nPrevProtocol = 0;
        break;
    }
  }

  FillServers(key);
  SelectIndex(m_server, v);

  m_saveAccount->setChecked(
      ProfileStore::GetProfileInt(settings::SECTION, settings::SAVE_ACCOUNT, 0) != 0);
  QString user;
  QString password;
  RestoreAccount(user, password);
  m_user->setText(user);
  m_password->setText(password);
  m_ovpnConnMgr.m_strUser = user;
  m_ovpnConnMgr.m_strPassword = password;
  // The restored password was not typed by the user.
  m_vpnConnMgr.m_bPasswordEdited = false;
  EnableInputs(true);

  if (ProfileStore::GetProfileInt(settings::SECTION, settings::AUTO_CONNECT_APP_START, 0) != 0)
    OnConnectButton();
  return 0;
}

void CVPNConnDlg::OnServiceChange() {
  m_protocol->clear();
  m_server->clear();
  const QString key = FillProtocols(m_service->currentText());
  SelectIndex(m_protocol, 0);
  FillServers(key);
  SelectIndex(m_server, 0);
  m_user->clear();
  m_password->clear();
  m_saveAccount->setChecked(false);
  EnableInputs(true);
}

void CVPNConnDlg::OnProtocolDropDown() { m_nPrevProtocol = m_protocol->currentIndex(); }

void CVPNConnDlg::OnProtocolChange(int index) {
  if (index == m_nOpenVpnIndex && !m_actions.checkOpenVpnReady(this)) {
    SelectIndex(m_protocol, m_nPrevProtocol);
    return;
  }
  // A change by keyboard opens no list; the accepted choice is the one to go back to next.
  m_nPrevProtocol = index;
}

void CVPNConnDlg::OnPasswordChange() {
  m_vpnConnMgr.m_bPasswordEdited = true;
  m_bPasswordDirty = 1;
}

void CVPNConnDlg::OnSaveAccountClick(bool checked) {
  // A restored password the user has not touched goes with the box; a typed one stays.
  if (!checked && !m_vpnConnMgr.m_bPasswordEdited) m_password->clear();
}

bool CVPNConnDlg::RunAccountCheck() {
  const AccountProblem problem =
      CheckAccount(m_service->currentIndex(), m_user->text(), m_password->text());
  if (problem == AccountProblem::None) return true;
  QMessageBox box(QMessageBox::Information, AccountProblemCaption(problem),
                  AccountProblemText(problem), QMessageBox::Ok, this);
  box.exec();
  QLineEdit* box2 = problem == AccountProblem::EmptyPassword ? m_password : m_user;
  box2->selectAll();
  box2->setFocus(Qt::OtherFocusReason);
  return false;
}

void CVPNConnDlg::SaveChoices() {
  // The results of the writes are not checked: a store that refuses them only loses the choices.
  ProfileStore::WriteProfileInt(settings::SECTION, settings::PROTO_CHOICE, m_protocol->currentIndex());
  ProfileStore::WriteProfileInt(settings::SECTION, settings::SERVER_CHOICE, m_server->currentIndex());
  ProfileStore::WriteProfileInt(settings::SECTION, settings::SAVE_ACCOUNT,
                                m_saveAccount->isChecked() ? 1 : 0);
  SaveAccount(m_saveAccount->isChecked(), m_user->text(), m_password->text(), m_bPasswordDirty != 0);
}

void CVPNConnDlg::OnConnectButton() {
  if (!RunAccountCheck()) return;
  SaveChoices();
  const QString serverText = m_server->currentText();
  const int protocolIndex = m_protocol->currentIndex();
  if (serverText.contains(kOpenVpnService) && protocolIndex >= 0 && protocolIndex == m_nOpenVpnIndex)
    ConnectOpenVpn(serverText);
  else
    ConnectDialUp(serverText, protocolIndex);
}

bool CVPNConnDlg::ConfirmDisconnect() {
  if (m_bConfirmDisconnect == 0) return true;
  return QMessageBox::question(this, res::LoadString(res::IDS_APP_TITLE),
                               res::LoadString(res::IDS_CONFIRM_DISCONNECT),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void CVPNConnDlg::ReportDisconnecting() {
  IMessageWindow* mainDlg = m_vpnConnMgr.m_pMainDlg.load();
  SendWindowText(mainDlg, msg::STATUS, status::Disconnecting(), connstate::CONNECTED);
  SendWindowMessage(mainDlg, msg::CLOCK, msg::CLOCK_STOP, -1);
}

void CVPNConnDlg::ConnectOpenVpn(const QString& serverText) {
  if (!m_actions.checkOpenVpnReady(this)) return;
  if (m_actions.openVpnEvent()) {
    if (!ConfirmDisconnect()) return;
    m_actions.postThreadMessage(m_ovpnConnMgr, msg::DISCONNECT);
    ReportDisconnecting();
    return;
  }
  const std::optional<QString> address = FindServerAddress(serverText);
  if (!address) return;
  // Written only while the manager has no session: a running session reads them on its thread.
  m_ovpnConnMgr.m_strUser = m_user->text();
  m_ovpnConnMgr.m_strPassword = m_password->text();
  m_ovpnConnMgr.m_strServer = *address;
  m_actions.postThreadMessage(m_ovpnConnMgr, msg::CONNECT);
}

void CVPNConnDlg::ConnectDialUp(const QString& serverText, int protocolIndex) {
  if (m_actions.rasConnected()) {
    if (!ConfirmDisconnect()) return;
    m_vpnConnMgr.m_bStopRequested = true;
    m_actions.postThreadMessage(m_vpnConnMgr, msg::DISCONNECT);
    ReportDisconnecting();
    return;
  }
  m_vpnConnMgr.m_bStopRequested = false;
  const std::optional<QString> address = FindServerAddress(serverText);
  if (!address) return;
  m_vpnConnMgr.m_strServer = *address;
  if (const int strategy = VpnStrategyOf(protocolIndex); strategy != 0)
    m_vpnConnMgr.m_nVpnStrategy = strategy;
  m_vpnConnMgr.m_strUser = m_user->text();
  m_vpnConnMgr.m_strPassword = m_password->text();
  m_vpnConnMgr.m_bRemovePassword = !m_saveAccount->isChecked();
  m_actions.postThreadMessage(m_vpnConnMgr, msg::CONNECT);
}

std::intptr_t CVPNConnDlg::OnToggleRequest() {
  OnConnectButton();
  return 0;
}

std::intptr_t CVPNConnDlg::OnQuietToggleRequest() {
  m_bConfirmDisconnect = 0;
  OnConnectButton();
  m_bConfirmDisconnect = 1;
  return 0;
}

std::intptr_t CVPNConnDlg::OnShutdownRequest() {
  // The dial-up side ends here, on this thread: status "未接続", state idle.
  m_vpnConnMgr.FinishSession();
  // From now on the OpenVPN thread leaves the windows alone, so it can never wait on a send
  // to this thread while this thread waits for it.
  m_ovpnConnMgr.m_pConnDlg = nullptr;
  m_ovpnConnMgr.m_pMainDlg = nullptr;
  IMessageWindow* mainDlg = m_vpnConnMgr.m_pMainDlg.load();
  const std::shared_ptr<ConnectionEvent> event = m_actions.openVpnEvent();
  m_actions.postThreadMessage(m_ovpnConnMgr, msg::DISCONNECT);
  if (!event) {
    PostWindowMessage(mainDlg, msg::WM_CLOSE, 0, 0);
    return 0;
  }
  // The window closes once the OpenVPN session has ended; the event loop keeps running
  // meanwhile instead of this thread waiting.
  event->WhenSignalled(this, [mainDlg] { PostWindowMessage(mainDlg, msg::WM_CLOSE, 0, 0); });
  return 0;
}
