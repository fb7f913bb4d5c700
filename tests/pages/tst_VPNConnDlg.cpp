// The connection page driven as a real widget, with the real managers (their threads not
// started) behind the page's actions: what it posts, to which manager, and what it stores.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>
#include <thread>

#include "common/Messages.h"
#include "common/MessageWindow.h"
#include "common/ProfileStore.h"
#include "openvpn/ConnectionEvent.h"
#include "openvpn/OVPNConnMgr.h"
#include "pages/AccountProtection.h"
#include "pages/VPNConnDlg.h"
#include "ras/VPNConnMgr.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Stands in for the main window: records what it is sent or posted.
class RecordingWindow : public MessageWindow<QObject> {
 public:
  // One handled message. The text is copied out of the pointer the message carries, and a null
  // pointer becomes an empty string.
  struct Seen {
    unsigned number;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    QString text;
  };
  RecordingWindow() {
    // Only these four numbers are recorded; any other message sent to this window goes unseen by
    // the tests.
    for (unsigned n : {msg::STATUS, msg::ADDRESS, msg::CLOCK, msg::WM_CLOSE})
      OnMessage(n, [this](const WindowMessage& m) {
        seen.push_back({m.number, m.wParam, m.lParam, m.text != nullptr ? *m.text : QString()});
        return std::intptr_t{0};
      });
  }
  int Count(unsigned number) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(),
                                          [number](const Seen& s) { return s.number == number; }));
  }
  std::vector<Seen> seen;
};

// One posted message and the manager it was meant for. The postThreadMessage action records it
// instead of delivering it to the manager's thread.
struct Posted {
  CWorkerThread* manager;
  unsigned number;
};

// Answers the next message box with `button`, noting its text and caption.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr,
                          QString* caption = nullptr) {
  // Retries through the event loop until a visible box exists, then clicks `button`. Text and
  // caption are written only when their pointers are given.
  QTimer::singleShot(0, [=] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
        if (text != nullptr) *text = box->text();
        if (caption != nullptr) *caption = box->windowTitle();
        box->button(button)->click();
        return;
      }
    }
    AnswerNextMessageBox(button, text, caption);
  });
}

const QString kEnterAccount = QStringLiteral("ユーザー名またはパスワードを入力してください。");

}  // namespace

class TestVPNConnDlg : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testsupport::IsolatedHome> m_home;
  std::unique_ptr<CVPNConnMgr> m_ras;
  std::unique_ptr<OVPNConnMgr> m_ovpn;
  std::unique_ptr<RecordingWindow> m_main;
  std::unique_ptr<CVPNConnDlg> m_page;
  std::vector<Posted> m_posted;
  std::vector<QString> m_bannerFetches;
  std::shared_ptr<ConnectionEvent> m_event;
  bool m_rasConnected = false;
  bool m_openVpnReady = true;
  int m_readyChecks = 0;

  template <class T>
  T* Control(int id) {
    // Controls are found by object name, which is their id in decimal.
    return m_page->findChild<T*>(QString::number(id));
  }
  QComboBox* Service() { return Control<QComboBox>(pagecontrol::SERVICE); }
  QComboBox* Protocol() { return Control<QComboBox>(pagecontrol::PROTOCOL); }
  QComboBox* Server() { return Control<QComboBox>(pagecontrol::SERVER); }
  QLineEdit* User() { return Control<QLineEdit>(pagecontrol::USER_NAME); }
  QLineEdit* Password() { return Control<QLineEdit>(pagecontrol::PASSWORD); }
  QCheckBox* SaveBox() { return Control<QCheckBox>(pagecontrol::SAVE_ACCOUNT); }
  QPushButton* Button() { return Control<QPushButton>(pagecontrol::CONNECT_BUTTON); }

  // The next widget Tab goes to.
  static QWidget* NextTabStop(QWidget* w) {
    // Follows the focus chain until it reaches a widget that accepts Tab focus.
    do w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
  }
  static QStringList Items(QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
  }
  static int Setting(const char* key, int def = -99) {
    return ProfileStore::GetProfileInt(settings::SECTION, key, def);
  }
  static void Store(const char* key, int value) {
    QVERIFY(ProfileStore::WriteProfileInt(settings::SECTION, key, value));
  }
  // The page fills its lists, restores its state and enables itself on this notice, as the checks
  // right after each call show.
  void Ready() { SendWindowMessage(m_page.get(), msg::CATALOG_READY); }
  // Picks from m_posted, in order, the numbers whose manager has this address.
  std::vector<unsigned> PostedTo(CWorkerThread& manager) const {
    std::vector<unsigned> numbers;
    for (const Posted& p : m_posted)
      if (p.manager == &manager) numbers.push_back(p.number);
    return numbers;
  }

 private Q_SLOTS:
  // A catalogue of three services, with parallel server name and address lists. Service 0 gets
  // server 0, service 1 gets server 1, and service 2 gets servers 2 and 3, as the restore rows
  // show.
  void init() {
    m_home = std::make_unique<testsupport::IsolatedHome>();
    m_ras = std::make_unique<CVPNConnMgr>();
    m_ras->m_arrServices = {QStringLiteral("ペルタス"), QStringLiteral("ザンクル"),
                            QStringLiteral("オルミナ")};
    m_ras->m_arrServerNames = {QStringLiteral("ペルタス 東京01"), QStringLiteral("ZANKL 大阪01"),
                               QStringLiteral("オルミナ 東京A"), QStringLiteral("オルミナ 大阪B")};
    m_ras->m_arrServerAddrs = {QStringLiteral("pt1.example"), QStringLiteral("zk1.example"),
                               QStringLiteral("or1.example"), QStringLiteral("or2.example")};
    m_ovpn = std::make_unique<OVPNConnMgr>();
    m_main = std::make_unique<RecordingWindow>();
    // The dial-up manager reports to the recording window, so the status and clock messages it
    // sends are counted.
    m_ras->m_pMainDlg = m_main.get();
    m_posted.clear();
    m_bannerFetches.clear();
    m_event.reset();
    m_rasConnected = false;
    m_openVpnReady = true;
    m_readyChecks = 0;

    CVPNConnDlg::Actions actions;
    // Counts each call, so tests can show when the OpenVPN readiness check runs and how often.
    actions.checkOpenVpnReady = [this](QWidget*) {
      ++m_readyChecks;
      return m_openVpnReady;
    };
    // A non-null event stands for a running OpenVPN session and m_rasConnected for a dial-up one;
    // the disconnect and shutdown tests set them.
    actions.openVpnEvent = [this] { return m_event; };
    actions.rasConnected = [this] { return m_rasConnected; };
    actions.postThreadMessage = [this](CWorkerThread& manager, unsigned number) {
      m_posted.push_back({&manager, number});
    };
    actions.fetchBannerPage = [this](const QString& url) { m_bannerFetches.push_back(url); };
    m_page = std::make_unique<CVPNConnDlg>(*m_ras, *m_ovpn, actions);
    m_page->show();
  }
  // The page goes first, then the window and the managers it refers to, and the home last, so
  // nothing outlives what it points at.
  void cleanup() {
    m_page.reset();
    m_main.reset();
    m_ovpn.reset();
    m_ras.reset();
    m_home.reset();
  }

  // Until the ready notice the page is disabled. The geometry, fonts and tab order checked here
  // are fixed by the page's layout.
  void createdDisabledWithItsControlsInPlace() {
    QVERIFY(!m_page->isEnabled());
    QCOMPARE(m_page->size(), QSize(485, 341));
    QCOMPARE(Service()->geometry(), QRect(100, 38, 270, 15));
    QCOMPARE(Protocol()->geometry(), QRect(100, 93, 270, 15));
    QCOMPARE(Server()->geometry(), QRect(100, 148, 270, 15));
    QCOMPARE(User()->geometry(), QRect(100, 208, 200, 18));
    QCOMPARE(Password()->geometry(), QRect(100, 238, 200, 18));
    QCOMPARE(SaveBox()->geometry(), QRect(305, 208, 200, 20));
    QCOMPARE(Button()->geometry(), QRect(150, 266, 100, 50));
    QCOMPARE(Button()->text(), QStringLiteral("接続する"));
    QCOMPARE(Password()->echoMode(), QLineEdit::Password);
    QCOMPARE(Button()->font().pixelSize(), 13);
    QVERIFY(Button()->font().bold());
    // Tab goes down the page, the account boxes before the box that saves them.
    QCOMPARE(NextTabStop(Service()), static_cast<QWidget*>(Protocol()));
    QCOMPARE(NextTabStop(User()), static_cast<QWidget*>(Password()));
    QCOMPARE(NextTabStop(SaveBox()), static_cast<QWidget*>(Button()));
  }

  // No SERVICE_CHOICE is stored, so even with automatic connect on, the page neither posts CONNECT
  // nor asks for an account.
  void firstStartListsServiceZeroAndNeverConnects() {
    Store(settings::AUTO_CONNECT_APP_START, 1);
    Ready();
    QCOMPARE(Items(Service()), m_ras->m_arrServices);
    QCOMPARE(Service()->currentIndex(), 0);
    QCOMPARE(Items(Protocol()), QStringList{QStringLiteral("PPTP")});
    QCOMPARE(Items(Server()), QStringList{QStringLiteral("ペルタス 東京01")});
    QCOMPARE(User()->text(), QString());
    QCOMPARE(Password()->text(), QString());
    QVERIFY(!SaveBox()->isChecked());
    QVERIFY(m_page->isEnabled());
    QVERIFY(Button()->isEnabled());
    QVERIFY(m_posted.empty());
    QCOMPARE(m_bannerFetches.size(), size_t{1});
    QVERIFY(m_bannerFetches.front().endsWith(QStringLiteral("/support/vpn/banner.html")));

    // The notice again lists nothing twice and fetches nothing more.
    Ready();
    QCOMPARE(Service()->count(), 3);
    QCOMPARE(m_bannerFetches.size(), size_t{1});
  }

  void restoreByIndex_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("strategy");
    QTest::addColumn<int>("expService");
    QTest::addColumn<QStringList>("expProtocols");
    QTest::addColumn<int>("expProto");
    QTest::addColumn<int>("expPrev");
    QTest::addColumn<QStringList>("expServers");
    QTest::addColumn<int>("expServer");
    const QStringList ormina{QStringLiteral("PPTP"), QStringLiteral("L2TP"), QStringLiteral("OpenVPN")};
    const QStringList orminaServers{QStringLiteral("オルミナ 東京A"), QStringLiteral("オルミナ 大阪B")};
    const QStringList two{QStringLiteral("PPTP"), QStringLiteral("L2TP")};
    const QStringList pptp{QStringLiteral("PPTP")};
    // Service 2 lists three protocols with OpenVPN at index 2; every row expects m_nOpenVpnIndex
    // to be 2.
    QTest::newRow("OpenVPN restored") << 2 << 2 << 1 << 0 << 2 << ormina << 2 << 2 << orminaServers << 1;
    // A stored protocol above 2 is taken as OpenVPN for this service.
    QTest::newRow("PROTO_CHOICE above 2") << 2 << 5 << 0 << 0 << 2 << ormina << 2 << 2 << orminaServers << 0;
    // For service 0, strategy 7 leaves its one-item protocol list with nothing selected, while
    // m_nPrevProtocol becomes 1.
    QTest::newRow("strategy 7 for service 0") << 0 << 0 << 0 << 7 << 0 << pptp << -1 << 1
                                              << QStringList{QStringLiteral("ペルタス 東京01")} << 0;
    // Strategy 3 selects protocol 1 on service 1, ahead of the stored PROTO_CHOICE of 0.
    QTest::newRow("strategy 3 for service 1") << 1 << 0 << 0 << 3 << 1 << two << 1 << 1
                                              << QStringList{QStringLiteral("ZANKL 大阪01")} << 0;
    // A server index past the list leaves nothing selected in the server list.
    QTest::newRow("SERVER_CHOICE beyond the list") << 1 << 0 << 9 << 1 << 1 << two << 0 << 0
                                                   << QStringList{QStringLiteral("ZANKL 大阪01")} << -1;
    // A service index past the three services falls back to service 0.
    QTest::newRow("SERVICE_CHOICE beyond the services") << 7 << 0 << 0 << 0 << 0 << pptp << 0 << 0
                                                        << QStringList{QStringLiteral("ペルタス 東京01")} << 0;
    // A negative service selects nothing, leaves the protocol list empty and lists all four
    // servers.
    QTest::newRow("unknown negative service") << -4 << 0 << 0 << 0 << -1 << QStringList{} << -1 << 0
                                              << QStringList{QStringLiteral("ペルタス 東京01"), QStringLiteral("ZANKL 大阪01"),
                                                             QStringLiteral("オルミナ 東京A"), QStringLiteral("オルミナ 大阪B")}
                                              << 0;
  }
  // Every row also restores the saved account into the boxes and into the OpenVPN manager. A
  // restore never counts as a password edit and posts nothing.
  void restoreByIndex() {
    QFETCH(int, service);
    QFETCH(int, proto);
    QFETCH(int, server);
    QFETCH(int, strategy);
    Store(settings::SERVICE_CHOICE, service);
    Store(settings::PROTO_CHOICE, proto);
    Store(settings::SERVER_CHOICE, server);
    Store(settings::SAVE_ACCOUNT, 1);
    // Saved with "changed" set to true, so both texts are in the store before the page reads them.
    SaveAccount(true, QStringLiteral("qz123456"), QStringLiteral("秘密"), true);
    m_ras->m_rasEntry.dwVpnStrategy = static_cast<std::uint32_t>(strategy);

    Ready();
    QTEST(Service()->currentIndex(), "expService");
    QTEST(Items(Protocol()), "expProtocols");
    QTEST(Protocol()->currentIndex(), "expProto");
    QTEST(m_page->m_nPrevProtocol, "expPrev");
    QTEST(Items(Server()), "expServers");
    QTEST(Server()->currentIndex(), "expServer");
    QCOMPARE(m_page->m_nOpenVpnIndex, 2);
    QCOMPARE(User()->text(), QStringLiteral("qz123456"));
    QCOMPARE(Password()->text(), QStringLiteral("秘密"));
    QVERIFY(SaveBox()->isChecked());
    QCOMPARE(m_ovpn->m_strUser, QStringLiteral("qz123456"));
    QCOMPARE(m_ovpn->m_strPassword, QStringLiteral("秘密"));
    QVERIFY(!m_ras->m_bPasswordEdited);
    QVERIFY(m_page->isEnabled() && Button()->isEnabled() && User()->isEnabled());
    QVERIFY(m_posted.empty());
  }

  void automaticConnectAtStart_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("posts");
    QTest::newRow("stored account connects") << QStringLiteral("pt12345") << true;
    QTest::newRow("empty account asks for it") << QString() << false;
  }
  // With automatic connect on and service 0 stored, a stored account makes the ready notice post
  // CONNECT to the dial-up manager. Without one, the page shows the enter-account message and
  // posts nothing.
  void automaticConnectAtStart() {
    QFETCH(QString, user);
    QFETCH(bool, posts);
    Store(settings::SERVICE_CHOICE, 0);
    Store(settings::AUTO_CONNECT_APP_START, 1);
    if (!user.isEmpty()) SaveAccount(true, user, QStringLiteral("pw"), true);
    QString text;
    // Armed before Ready because the box opens while the notice is being handled.
    if (!posts) AnswerNextMessageBox(QMessageBox::Ok, &text);
    Ready();
    QCOMPARE(PostedTo(*m_ras), posts ? std::vector<unsigned>{msg::CONNECT} : std::vector<unsigned>{});
    QCOMPARE(text, posts ? QString() : kEnterAccount);
  }

  void accountCheckFailures_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("focusOnPassword");
    const QString title = QStringLiteral("ZORVALENT カルデナ");
    const QString check = QStringLiteral("ユーザー名チェックエラー");
    QTest::newRow("both empty") << 0 << QString() << QString() << title << false;
    // Only an empty password with a user name present moves focus to the password box; the other
    // rows focus the user box.
    QTest::newRow("password empty") << 0 << QStringLiteral("pt1") << QString() << title << true;
    QTest::newRow("wrong prefix for オルミナ") << 2 << QStringLiteral("pt1") << QStringLiteral("x") << check << false;
    QTest::newRow("ザンクル without its domain") << 1 << QStringLiteral("wm1") << QStringLiteral("x") << check << false;
  }
  // A failed check focuses the faulty box with all its text selected, posts nothing and stores
  // nothing. PROTO_CHOICE is set to 77 after Ready so that any save would overwrite it.
  void accountCheckFailures() {
    QFETCH(int, service);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, caption);
    QFETCH(bool, focusOnPassword);
    Store(settings::SERVICE_CHOICE, service);
    Ready();
    User()->setText(user);
    Password()->setText(password);
    Store(settings::PROTO_CHOICE, 77);

    QString seenCaption;
    AnswerNextMessageBox(QMessageBox::Ok, nullptr, &seenCaption);
    QTest::mouseClick(Button(), Qt::LeftButton);
    QCOMPARE(seenCaption, caption);
    QLineEdit* expected = focusOnPassword ? Password() : User();
    QCOMPARE(m_page->focusWidget(), static_cast<QWidget*>(expected));
    QCOMPARE(expected->selectedText(), expected->text());
    QVERIFY(m_posted.empty());
    QCOMPARE(Setting(settings::PROTO_CHOICE), 77);  // nothing saved
  }

  void savingRules_data() {
    QTest::addColumn<bool>("checked");
    QTest::newRow("box checked keeps the account") << true;
    QTest::newRow("box unchecked empties it") << false;
  }
  // The click stores the box state and the protocol and server indices. A checked box also stores
  // the account in protected form; an unchecked one clears it and sets m_bRemovePassword.
  void savingRules() {
    QFETCH(bool, checked);
    Store(settings::SERVICE_CHOICE, 0);
    // An older account is stored first, so the unchecked row shows that clearing really removes
    // it.
    SaveAccount(true, QStringLiteral("pt999"), QStringLiteral("old"), true);
    Ready();
    User()->setText(QStringLiteral("pt12345"));
    Password()->setText(QStringLiteral("新しいpw"));
    SaveBox()->setChecked(checked);
    QTest::mouseClick(Button(), Qt::LeftButton);

    QCOMPARE(Setting(settings::SAVE_ACCOUNT), checked ? 1 : 0);
    QCOMPARE(Setting(settings::PROTO_CHOICE), 0);
    QCOMPARE(Setting(settings::SERVER_CHOICE), 0);
    QString user;
    QString password;
    RestoreAccount(user, password);
    QCOMPARE(user, checked ? QStringLiteral("pt12345") : QString());
    QCOMPARE(password, checked ? QStringLiteral("新しいpw") : QString());
    // Never in clear.
    QVERIFY(ProfileStore::GetProfileString(settings::SECTION, settings::USER_TEXT) != QStringLiteral("pt12345"));
    QCOMPARE(m_ras->m_bRemovePassword, !checked);
  }

  // expManager names the manager that should receive CONNECT, or none. m_nVpnStrategy is preset to
  // 42 so that an unchanged value shows. expProtoChoice is what PROTO_CHOICE holds after the
  // click.
  void connectGoesToTheManagerOfTheProtocol_data() {
    QTest::addColumn<int>("service");
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("strategy");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("openVpnReady");
    QTest::addColumn<QString>("expManager");  // "ovpn", "ras" or ""
    QTest::addColumn<QString>("expServer");
    QTest::addColumn<int>("expStrategy");
    QTest::addColumn<int>("expProtoChoice");
    QTest::newRow("オルミナ OpenVPN") << 2 << 2 << 1 << 0 << QStringLiteral("qz1") << true
                                    << QStringLiteral("ovpn") << QStringLiteral("or2.example") << 42 << 2;
    QTest::newRow("オルミナ L2TP") << 2 << 1 << 0 << 0 << QStringLiteral("qz1") << true
                                  << QStringLiteral("ras") << QStringLiteral("or1.example") << 3 << 1;
    QTest::newRow("ペルタス PPTP") << 0 << 0 << 0 << 1 << QStringLiteral("pt1") << true
                                  << QStringLiteral("ras") << QStringLiteral("pt1.example") << 1 << 0;
    // When the readiness check fails, nothing is posted, yet PROTO_CHOICE is still stored as 2.
    QTest::newRow("OpenVPN not usable") << 2 << 2 << 0 << 0 << QStringLiteral("qz1") << false
                                        << QString() << QString() << 42 << 2;
    // Strategy 7 leaves no protocol selected, so -1 is stored and m_nVpnStrategy stays at 42; the
    // dial-up manager still gets CONNECT.
    QTest::newRow("strategy 7 on ペルタス keeps the strategy") << 0 << 0 << 0 << 7 << QStringLiteral("pt1") << true
                                                            << QStringLiteral("ras") << QStringLiteral("pt1.example") << 42 << -1;
    // Index 5 is past service 1's single server: nothing is posted and the strategy is untouched,
    // but protocol 0 is stored.
    QTest::newRow("server beyond the list") << 1 << 0 << 5 << 0 << QStringLiteral("pt1@pt.vpn") << true
                                            << QString() << QString() << 42 << 0;
  }
  void connectGoesToTheManagerOfTheProtocol() {
    QFETCH(int, service);
    QFETCH(int, proto);
    QFETCH(int, server);
    QFETCH(int, strategy);
    QFETCH(QString, user);
    QFETCH(bool, openVpnReady);
    QFETCH(QString, expManager);
    QFETCH(QString, expServer);
    QFETCH(int, expStrategy);
    QFETCH(int, expProtoChoice);
    Store(settings::SERVICE_CHOICE, service);
    Store(settings::PROTO_CHOICE, proto);
    Store(settings::SERVER_CHOICE, server);
    m_ras->m_rasEntry.dwVpnStrategy = static_cast<std::uint32_t>(strategy);
    m_ras->m_nVpnStrategy = 42;
    m_openVpnReady = openVpnReady;
    Ready();
    User()->setText(user);
    Password()->setText(QStringLiteral("pw"));
    QTest::mouseClick(Button(), Qt::LeftButton);

    const std::vector<unsigned> connect{msg::CONNECT};
    const std::vector<unsigned> none;
    QCOMPARE(PostedTo(*m_ovpn), expManager == QLatin1String("ovpn") ? connect : none);
    QCOMPARE(PostedTo(*m_ras), expManager == QLatin1String("ras") ? connect : none);
    if (expManager == QLatin1String("ovpn")) {
      QCOMPARE(m_ovpn->m_strServer, expServer);
      QCOMPARE(m_ovpn->m_strUser, user);
      QCOMPARE(m_ovpn->m_strPassword, QStringLiteral("pw"));
      QCOMPARE(m_readyChecks, 1);
    } else if (expManager == QLatin1String("ras")) {
      QCOMPARE(m_ras->m_strServer, expServer);
      QCOMPARE(m_ras->m_strUser, user);
      QCOMPARE(m_ras->m_strPassword, QStringLiteral("pw"));
      QVERIFY(!m_ras->m_bStopRequested);
    }
    QCOMPARE(m_ras->m_nVpnStrategy, expStrategy);
    QCOMPARE(Setting(settings::PROTO_CHOICE), expProtoChoice);
  }

  void disconnectAsksAndTheTraySkipsTheQuestion_data() {
    QTest::addColumn<bool>("openVpn");
    QTest::newRow("dial-up") << false;
    QTest::newRow("OpenVPN") << true;
  }
  // A yes-no question comes first. No leaves everything untouched. Yes posts DISCONNECT to the
  // manager of the running session and sends the window a status text and a clock stop. The tray's
  // disconnect request skips the question, and m_bConfirmDisconnect is 1 again afterwards.
  void disconnectAsksAndTheTraySkipsTheQuestion() {
    QFETCH(bool, openVpn);
    Store(settings::SERVICE_CHOICE, openVpn ? 2 : 0);
    Store(settings::PROTO_CHOICE, 2);
    SaveAccount(true, openVpn ? QStringLiteral("qz1") : QStringLiteral("pt1"), QStringLiteral("pw"), true);
    Ready();
    // These fields decide which session counts as running, through the openVpnEvent and
    // rasConnected actions.
    if (openVpn)
      m_event = std::make_shared<ConnectionEvent>();
    else
      m_rasConnected = true;
    CWorkerThread& manager = openVpn ? static_cast<CWorkerThread&>(*m_ovpn) : *m_ras;

    QString question;
    AnswerNextMessageBox(QMessageBox::No, &question);
    QTest::mouseClick(Button(), Qt::LeftButton);
    QCOMPARE(question, QStringLiteral("VPN接続を終了しますか？"));
    QVERIFY(m_posted.empty());
    QVERIFY(m_main->seen.empty());

    AnswerNextMessageBox(QMessageBox::Yes);
    QTest::mouseClick(Button(), Qt::LeftButton);
    QCOMPARE(PostedTo(manager), std::vector<unsigned>{msg::DISCONNECT});
    if (!openVpn) QVERIFY(m_ras->m_bStopRequested);
    QCOMPARE(m_main->seen.size(), size_t{2});
    QCOMPARE(m_main->seen[0].number, msg::STATUS);
    QCOMPARE(m_main->seen[0].text, QStringLiteral("接続終了処理中"));
    QCOMPARE(m_main->seen[0].lParam, 8192);
    QCOMPARE(m_main->seen[1].number, msg::CLOCK);
    QCOMPARE(m_main->seen[1].wParam, msg::CLOCK_STOP);

    // The tray's "切断": no question, and the question is back afterwards.
    m_posted.clear();
    SendWindowMessage(m_page.get(), msg::DISCONNECT_REQUEST);
    QCOMPARE(PostedTo(manager), std::vector<unsigned>{msg::DISCONNECT});
    QCOMPARE(m_page->m_bConfirmDisconnect, 1);

    // The tray's "接続" acts like the button: it asks.
    m_posted.clear();
    AnswerNextMessageBox(QMessageBox::No, &question);
    question.clear();
    // The tray's connect request while connected asks the same question, and No posts nothing.
    SendWindowMessage(m_page.get(), msg::CONNECT_REQUEST);
    QCOMPARE(question, QStringLiteral("VPN接続を終了しますか？"));
    QVERIFY(m_posted.empty());
  }

  void shutdownEndsBothAndClosesTheWindow_data() {
    QTest::addColumn<bool>("openVpnSession");
    QTest::newRow("no OpenVPN session") << false;
    QTest::newRow("OpenVPN session") << true;
  }
  // CLOSE_REQUEST clears the OpenVPN manager's window pointers and posts DISCONNECT to it at once.
  // It also ends the dial-up session, which leaves one clock and one status message. WM_CLOSE
  // arrives only once the OpenVPN event is signalled, or soon after the request when there is no
  // event.
  void shutdownEndsBothAndClosesTheWindow() {
    QFETCH(bool, openVpnSession);
    m_ovpn->m_pMainDlg = m_main.get();
    m_ovpn->m_pConnDlg = m_page.get();
    if (openVpnSession) m_event = std::make_shared<ConnectionEvent>();

    // Returns at once, whatever the OpenVPN manager does: nothing on this thread waits.
    SendWindowMessage(m_page.get(), msg::CLOSE_REQUEST);
    // The pointers are read with load() and must already be null when the request returns.
    QCOMPARE(m_ovpn->m_pMainDlg.load(), nullptr);
    QCOMPARE(m_ovpn->m_pConnDlg.load(), nullptr);
    QCOMPARE(PostedTo(*m_ovpn), std::vector<unsigned>{msg::DISCONNECT});
    // The dial-up session end has put the window to idle.
    QVERIFY(!m_main->seen.empty());
    QCOMPARE(m_main->seen.front().number, msg::CLOCK);
    QCOMPARE(m_main->Count(msg::STATUS), 1);

    if (openVpnSession) {
      // The wait shows that WM_CLOSE is held back by the open session, not merely late.
      QTest::qWait(100);
      QCOMPARE(m_main->Count(msg::WM_CLOSE), 0);
      // Signalled from a separate thread that is joined first; the close then arrives through the
      // event loop, which QTRY_COMPARE keeps running for up to two seconds.
      std::thread([event = m_event] { event->Signal(); }).join();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_main->Count(msg::WM_CLOSE), 1, 2000);
    QCOMPARE(m_main->seen.back().number, msg::WM_CLOSE);
  }

  void openVpnChoiceFallsBackWhenNotUsable_data() {
    QTest::addColumn<bool>("usable");
    QTest::addColumn<int>("expProto");
    QTest::newRow("usable") << true << 2;
    QTest::newRow("not usable") << false << 1;
  }
  // Moving to OpenVPN by keyboard runs the readiness check; when it fails, the selection goes back
  // to index 1. Moving up from there checks nothing, as the count staying at 1 shows.
  void openVpnChoiceFallsBackWhenNotUsable() {
    QFETCH(bool, usable);
    Store(settings::SERVICE_CHOICE, 2);
    Store(settings::PROTO_CHOICE, 1);
    Ready();
    m_openVpnReady = usable;
    Protocol()->setFocus();
    QTest::keyClick(Protocol(), Qt::Key_Down);  // a change by keyboard, as the user makes it
    QTEST(Protocol()->currentIndex(), "expProto");
    QCOMPARE(m_readyChecks, 1);
    QTest::keyClick(Protocol(), Qt::Key_Up);
    QCOMPARE(Protocol()->currentIndex(), usable ? 1 : 0);
    QCOMPARE(m_readyChecks, 1);  // only OpenVPN is checked
  }

  // Unchecking empties a password that was restored and never edited, but keeps one the user
  // typed.
  void uncheckingSaveEmptiesOnlyAnUntouchedPassword() {
    Store(settings::SERVICE_CHOICE, 0);
    Store(settings::SAVE_ACCOUNT, 1);
    SaveAccount(true, QStringLiteral("pt1"), QStringLiteral("pw"), true);
    Ready();
    QTest::mouseClick(SaveBox(), Qt::LeftButton);
    QVERIFY(!SaveBox()->isChecked());
    QCOMPARE(Password()->text(), QString());

    Password()->setText(QStringLiteral("typed"));
    SaveBox()->setChecked(true);
    QTest::mouseClick(SaveBox(), Qt::LeftButton);
    QCOMPARE(Password()->text(), QStringLiteral("typed"));
  }

  void serviceChangeEmptiesTheBoxesButKeepsTheStoredAccount() {
    Store(settings::SERVICE_CHOICE, 0);
    Store(settings::SAVE_ACCOUNT, 1);
    SaveAccount(true, QStringLiteral("pt1"), QStringLiteral("pw"), true);
    Ready();
    Service()->setFocus();
    // A keyboard change to service 1 refills the protocol and server lists for that service.
    QTest::keyClick(Service(), Qt::Key_Down);
    QCOMPARE(Service()->currentIndex(), 1);
    QCOMPARE(Items(Protocol()), (QStringList{QStringLiteral("PPTP"), QStringLiteral("L2TP")}));
    QCOMPARE(Items(Server()), QStringList{QStringLiteral("ZANKL 大阪01")});
    QCOMPARE(User()->text(), QString());
    QCOMPARE(Password()->text(), QString());
    QVERIFY(!SaveBox()->isChecked());
    QString user;
    QString password;
    RestoreAccount(user, password);
    QCOMPARE(user, QStringLiteral("pt1"));
  }

  // The lists stay empty, yet the page is enabled; a click shows a message and posts nothing.
  void emptyCatalogueLeavesThePageUsable() {
    m_ras->m_arrServices.clear();
    m_ras->m_arrServerNames.clear();
    m_ras->m_arrServerAddrs.clear();
    Ready();
    QCOMPARE(Service()->count(), 0);
    QCOMPARE(Server()->count(), 0);
    QVERIFY(m_page->isEnabled());
    User()->setText(QStringLiteral("pt1"));
    Password()->setText(QStringLiteral("pw"));
    QString text;
    AnswerNextMessageBox(QMessageBox::Ok, &text);
    QTest::mouseClick(Button(), Qt::LeftButton);  // no service: the user-name rule never passes
    QVERIFY(!text.isEmpty());
    QVERIFY(m_posted.empty());
  }

  // The interface the managers use changes controls by pagecontrol id, and ServiceSelection
  // reports the service list's current index.
  void managersSwitchTheControlsById() {
    Ready();
    IConnPageControls& controls = *m_page;
    controls.SetControlText(pagecontrol::CONNECT_BUTTON, QStringLiteral("接続を切る"));
    controls.EnableControl(pagecontrol::USER_NAME, false);
    QCOMPARE(Button()->text(), QStringLiteral("接続を切る"));
    QVERIFY(!User()->isEnabled());
    QCOMPARE(controls.ServiceSelection(), 0);
  }
};

QTEST_MAIN(TestVPNConnDlg)
#include "tst_VPNConnDlg.moc"
