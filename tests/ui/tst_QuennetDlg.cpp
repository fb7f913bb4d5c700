// The main window driven as a real widget: the status panel's messages, the clock, closing,
// the page buttons, the banner, the tray menu, and what a second start asks of it.

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>

#include "common/Messages.h"
#include "common/MessageWindow.h"
#include "openvpn/OVPNConnMgr.h"
#include "ras/VPNConnMgr.h"
#include "pages/VPNSettingsDlg.h"
#include "pages/VPNSupportDlg.h"
#include "res/Pictures.h"
#include "tests/support/TestEnvironment.h"
#include "ui/PictureButton.h"
#include "ui/QuennetDlg.h"

namespace {

// Stands in for the connection page: records the numbers posted to it.
class RecordingPage : public MessageWindow<QObject> {
 public:
  // Only these three numbers are recorded; anything else sent to this page is not kept.
  RecordingPage() {
    for (unsigned n : {msg::CLOSE_REQUEST, msg::CONNECT_REQUEST, msg::DISCONNECT_REQUEST})
      OnMessage(n, [this](const WindowMessage& m) {
        received.push_back(m.number);
        return std::intptr_t{0};
      });
  }
  std::vector<unsigned> received;
};

// Answers the next message box with the given button as soon as it appears.
void AnswerNextMessageBox(QMessageBox::StandardButton button, QString* seenText) {
  // A zero timer fires from inside the modal loop of the box being opened; when no visible box is
  // found yet, the lambda schedules itself again, so it keeps looking until one appears.
  QTimer::singleShot(0, [button, seenText] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
        if (seenText != nullptr) *seenText = box->text();
        // Clicking the standard button ends the box's loop, so the call that opened it returns.
        box->button(button)->click();
        return;
      }
    }
    AnswerNextMessageBox(button, seenText);  // not up yet: look again
  });
}

// Keeps the thread messages posted to a manager from running: the managers' threads are not
// started here, so their requests would otherwise run on this thread.
class SwallowPosted : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    // Types below QEvent::User pass through untouched; every other event is counted and dropped.
    if (event->type() < QEvent::User) return false;
    ++count;
    return true;
  }
};

}  // namespace

class TestQuennetDlg : public QObject {
  Q_OBJECT

 private:
  // Made once for the whole run in initTestCase, so what one test writes under it can still be
  // there in later tests.
  std::unique_ptr<testsupport::IsolatedHome> m_home;
  std::unique_ptr<CVPNConnMgr> m_ras;
  std::unique_ptr<OVPNConnMgr> m_ovpn;
  std::unique_ptr<CQuennetDlg> m_dlg;
  SwallowPosted m_rasRequests;
  // Fed to the dialog through SetClock, in seconds: adding 65 makes the clock show 00:01:05.
  qint64 m_now = 1'000'000;

  // Controls are found by an object name that is their id in decimal.
  QLabel* Field(int id) { return m_dlg->findChild<QLabel*>(QString::number(id)); }
  void Status(const QString& text, int state) {
    // The state travels as the send's extra argument and lands in m_nConnState, as
    // statusStoresTextAndState shows.
    SendWindowText(m_dlg.get(), msg::STATUS, text, state);
  }

 private Q_SLOTS:
  void initTestCase() { m_home = std::make_unique<testsupport::IsolatedHome>(); }
  void cleanupTestCase() { m_home.reset(); }

  void init() {
    m_ras = std::make_unique<CVPNConnMgr>();
    m_rasRequests.count = 0;
    // Installed before the dialog is built, so the requests the dialog posts to the manager while
    // it comes up are counted and kept from running here.
    m_ras->installEventFilter(&m_rasRequests);
    m_ovpn = std::make_unique<OVPNConnMgr>();
    m_dlg = std::make_unique<CQuennetDlg>(*m_ras, *m_ovpn);
    m_dlg->SetClock([this] { return m_now; });
  }
  // The dialog goes first: destroying it clears the managers' m_pMainDlg, which needs them still
  // alive.
  void cleanup() {
    m_dlg.reset();
    m_ovpn.reset();
    m_ras.reset();
  }

  void opensIdleWithItsCaptionAndSize() {
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QCOMPARE(m_dlg->windowTitle(), QStringLiteral("ZORVALENT カルデナ"));
    QCOMPARE(m_dlg->size(), QSize(660, 460));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(m_dlg->minimumSize(), m_dlg->maximumSize());
    QVERIFY(!(m_dlg->windowFlags() & Qt::WindowMaximizeButtonHint));
    // The dial-up manager's session reset ran while the window opened.
    QCOMPARE(Field(IDC_STATUS)->text(), QStringLiteral("未接続"));
    QCOMPARE(Field(IDC_ADDRESS)->text(), QString());
    QCOMPARE(Field(IDC_TIME)->text(), QString());
    QCOMPARE(m_dlg->m_nConnState, -1);
    QCOMPARE(m_ras->m_pMainDlg.load(), static_cast<IMessageWindow*>(m_dlg.get()));
    QCOMPARE(m_ovpn->m_pMainDlg.load(), static_cast<IMessageWindow*>(m_dlg.get()));
    QCOMPARE(m_rasRequests.count, 1);  // the catalogue load was asked for
    QCOMPARE(Field(IDC_STATUS)->geometry(), QRect(534, 14, 120, 16));
    QCOMPARE(Field(IDC_ADDRESS)->geometry(), QRect(534, 43, 120, 16));
    QCOMPARE(Field(IDC_TIME)->geometry(), QRect(534, 70, 120, 16));
    QCOMPARE(Field(IDC_STATUS)->font().pixelSize(), 11);
    QVERIFY(Field(IDC_STATUS)->font().bold());
  }

  void statusStoresTextAndState_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("state");
    QTest::newRow("attempt") << QStringLiteral("デバイスに接続しています") << 0;
    QTest::newRow("connected") << QStringLiteral("接続中(IKEv2)") << 8192;
    QTest::newRow("failed") << QStringLiteral("接続エラー") << -1;
    // A null text still replaces the field and sets the state.
    QTest::newRow("empty text still stores the state") << QString() << 8192;
  }
  void statusStoresTextAndState() {
    QFETCH(QString, text);
    QFETCH(int, state);
    Status(text, state);
    QCOMPARE(Field(IDC_STATUS)->text(), text);
    QCOMPARE(m_dlg->m_nConnState, state);
  }

  void addressIsCopiedAndRaised() {
    auto* address = Field(IDC_ADDRESS);
    // Lowered first so that ending up as the last child proves the send raised the address.
    address->lower();
    {
      QString text = QStringLiteral("203.0.113.9");
      SendWindowText(m_dlg.get(), msg::ADDRESS, text);
      // Changed after the send to show the field kept its own copy, not the caller's string.
      text = QStringLiteral("changed after the send");
    }
    QCOMPARE(address->text(), QStringLiteral("203.0.113.9"));
    // raise() moves a widget to the end of its parent's children, so last() is the topmost.
    QCOMPARE(m_dlg->children().last(), static_cast<QObject*>(address));
  }

  void sendsFromAWorkerThreadArriveInOrder() {
    // A manager's sends block its thread until this window has handled each one.
    std::vector<QString> seenByWorker;
    // The dialog handles these sends on the test thread; waiting for the worker with
    // QThread::wait() would block that thread and never return, so the QTRY below keeps its event
    // loop running instead.
    std::unique_ptr<QThread> worker(QThread::create([&] {
      Status(QStringLiteral("デバイスに接続しています"), 0);
      seenByWorker.push_back(Field(IDC_STATUS)->text());
      Status(QStringLiteral("接続中"), 8192);
      seenByWorker.push_back(Field(IDC_STATUS)->text());
      SendWindowMessage(m_dlg.get(), msg::CLOCK, msg::CLOCK_START, 0);
      SendWindowText(m_dlg.get(), msg::ADDRESS, QStringLiteral("198.51.100.4"));
      // CLOCK_START sets the field to zero at once, without waiting for a tick.
      seenByWorker.push_back(Field(IDC_TIME)->text() + QLatin1Char('|') + Field(IDC_ADDRESS)->text());
    }));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 5000);
    QCOMPARE(seenByWorker, (std::vector<QString>{QStringLiteral("デバイスに接続しています"),
                                                  QStringLiteral("接続中"),
                                                  QStringLiteral("00:00:00|198.51.100.4")}));
    // The last status wins: the worker's second send left this state.
    QCOMPARE(m_dlg->m_nConnState, 8192);
  }

  void formatElapsed_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64{0} << QStringLiteral("00:00:00");
    QTest::newRow("59 s") << qint64{59} << QStringLiteral("00:00:59");
    QTest::newRow("1 h 1 min 1 s") << qint64{3661} << QStringLiteral("01:01:01");
    QTest::newRow("23:59:59") << qint64{86399} << QStringLiteral("23:59:59");
    // Hours wrap at 24: 86400 s gives 00:00:00 and 90184 s gives 01:03:04.
    QTest::newRow("one day") << qint64{86400} << QStringLiteral("00:00:00");
    QTest::newRow("25 h 3 min 4 s") << qint64{25 * 3600 + 3 * 60 + 4} << QStringLiteral("01:03:04");
    // Negative spans, a clock gone backwards, show as zero.
    QTest::newRow("clock set back") << qint64{-5} << QStringLiteral("00:00:00");
  }
  void formatElapsed() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(CQuennetDlg::FormatElapsed(seconds), text);
  }

  void clockStartsTicksRestartsAndStops() {
    auto* time = Field(IDC_TIME);
    SendWindowMessage(m_dlg.get(), msg::CLOCK, msg::CLOCK_START);
    QCOMPARE(time->text(), QStringLiteral("00:00:00"));
    // A non-zero timer id means the tick is running.
    const int timer = m_dlg->m_nClockTimer;
    QVERIFY(timer != 0);

    m_now += 65;
    // The field changes on a tick, not when m_now changes, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(time->text(), QStringLiteral("00:01:05"), 3000);

    // A second start while running restarts from zero on the same timer.
    SendWindowMessage(m_dlg.get(), msg::CLOCK, msg::CLOCK_START);
    QCOMPARE(m_dlg->m_nClockTimer, timer);
    QCOMPARE(time->text(), QStringLiteral("00:01:05"));  // only the next tick shows it
    m_now += 2;
    // The restart took its start from m_now at that moment, so 2 s later the tick shows 00:00:02
    // rather than 00:01:07.
    QTRY_COMPARE_WITH_TIMEOUT(time->text(), QStringLiteral("00:00:02"), 3000);

    // Any other wParam changes nothing.
    SendWindowMessage(m_dlg.get(), msg::CLOCK, 7);
    QCOMPARE(m_dlg->m_nClockTimer, timer);

    SendWindowMessage(m_dlg.get(), msg::CLOCK, msg::CLOCK_STOP);
    // Stopping kills the timer, zeroes its id and empties the field at once.
    QCOMPARE(m_dlg->m_nClockTimer, 0);
    QCOMPARE(time->text(), QString());
    m_now += 10;
    QTest::qWait(1300);
    QCOMPARE(time->text(), QString());  // no tick after the stop

    // Stopping a stopped clock only clears the field.
    time->setText(QStringLiteral("x"));
    SendWindowMessage(m_dlg.get(), msg::CLOCK, msg::CLOCK_STOP);
    QCOMPARE(time->text(), QString());
  }

  void closeHidesWhileHideOnCloseIsSet() {
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    Status(QStringLiteral("接続中"), 8192);
    m_dlg->close();
    // No tray host here: the window goes down to the task bar instead of out of reach.
    if (QSystemTrayIcon::isSystemTrayAvailable())
      QVERIFY(!m_dlg->isVisible());
    else
      QVERIFY(m_dlg->isMinimized());
    QVERIFY(m_dlg->result() == 0);
    // Closing to the tray or task bar leaves the state the status set.
    QCOMPARE(m_dlg->m_nConnState, 8192);  // the connection stays
  }

  void escapeTakesTheClosePath() {
    // Cleared so that closing takes the path that ends the dialog instead of hiding it.
    m_dlg->m_bHideOnClose = false;
    m_dlg->show();
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    QCOMPARE(finished.count(), 1);  // idle, hide-on-close clear: the program ends
  }

  void closeWhileIdleEndsWithoutAQuestion() {
    m_dlg->m_bHideOnClose = false;
    m_dlg->show();
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    SendWindowMessage(m_dlg.get(), msg::WM_CLOSE);
    // The opening reset left the state idle, so the send alone finishes the dialog.
    QCOMPARE(finished.count(), 1);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void closeWhileConnectedAsksAndOnYesAsksThePageToShutDown() {
    RecordingPage page;
    // The RAS manager's page pointer is aimed at the recorder so that the close request lands in
    // page.received.
    m_ras->m_pConnDlg = &page;
    m_dlg->m_bHideOnClose = false;
    m_dlg->show();
    // State 0 counts as busy, so closing asks first.
    Status(QStringLiteral("デバイスに接続しています"), 0);
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);

    QString question;
    AnswerNextMessageBox(QMessageBox::No, &question);
    m_dlg->close();
    QCOMPARE(question, QStringLiteral("VPN接続を終了しますか？"));
    // Flushes anything already posted before checking that No sent nothing.
    QCoreApplication::processEvents();
    QVERIFY(page.received.empty());
    QCOMPARE(finished.count(), 0);

    AnswerNextMessageBox(QMessageBox::Yes, nullptr);
    m_dlg->close();
    QTRY_COMPARE_WITH_TIMEOUT(page.received.size(), size_t{1}, 2000);
    QCOMPARE(page.received.front(), msg::CLOSE_REQUEST);
    QCOMPARE(finished.count(), 0);  // the page ends the connections and closes us later

    // The page's shutdown leaves the state idle and posts WM_CLOSE: now the program ends.
    Status(QStringLiteral("未接続"), -1);
    // Posted this time, so it is handled from the event loop that the QTRY below runs.
    PostWindowMessage(m_dlg.get(), msg::WM_CLOSE);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 2000);
    // Cleared because page is a local that goes out of scope here.
    m_ras->m_pConnDlg = nullptr;
  }

  void secondStartBringsAHiddenOrMinimisedWindowBack() {
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    m_dlg->hide();
    m_dlg->ShowFromSecondStart();
    QVERIFY(m_dlg->isVisible());

    // A minimised window still counts as visible, so the last check is what shows it was restored.
    m_dlg->showMinimized();
    m_dlg->ShowFromSecondStart();
    QVERIFY(m_dlg->isVisible());
    QVERIFY(!m_dlg->isMinimized());
  }

  PictureButton* Picture(int id) {
    // Null when the child with that id is not a PictureButton.
    return dynamic_cast<PictureButton*>(m_dlg->findChild<QAbstractButton*>(QString::number(id)));
  }
  static bool Shows(PictureButton* button, unsigned bitmap) {
    // Both images are made at the button's device pixel ratio, so the comparison holds on scaled
    // screens too.
    return button->Picture().toImage() ==
           res::LoadBitmap(bitmap, button->devicePixelRatioF()).toImage();
  }

  void controlsSitAtTheirPixelRectangles() {
    QCOMPARE(Picture(IDC_PIC_CONN)->geometry(), QRect(0, 94, 170, 90));
    QCOMPARE(Picture(IDC_PIC_SETTINGS)->geometry(), QRect(0, 185, 170, 90));
    QCOMPARE(Picture(IDC_PIC_SUPPORT)->geometry(), QRect(0, 276, 170, 90));
    QCOMPARE(Picture(IDC_BANNER)->geometry(), QRect(0, 367, 170, 71));
    auto* host = m_dlg->findChild<QWidget*>(QString::number(IDC_PAGE_HOST));
    QCOMPARE(host->geometry(), QRect(173, 94, 485, 344));
    QCOMPARE(Field(IDC_LOGO)->geometry(), QRect(454, 4, 204, 86));
    QVERIFY(!Field(IDC_LOGO)->pixmap().isNull());
    // The pages are children of the host and fill it from its top-left corner.
    QCOMPARE(m_dlg->ConnPage()->parentWidget(), host);
    QCOMPARE(m_dlg->ConnPage()->geometry(), QRect(0, 0, 485, 344));
    QCOMPARE(m_dlg->SettingsPage()->geometry(), QRect(0, 0, 485, 344));
    QCOMPARE(m_dlg->SupportPage()->geometry(), QRect(0, 0, 485, 344));
    // Both managers report to this window and its connection page.
    QCOMPARE(m_ras->m_pConnDlg.load(), static_cast<IMessageWindow*>(m_dlg->ConnPage()));
    QCOMPARE(m_ovpn->m_pConnDlg.load(), static_cast<IMessageWindow*>(m_dlg->ConnPage()));
    // The catalogue flag stays false until a CATALOG_READY message arrives.
    QVERIFY(!m_dlg->m_bCatalogReady);
    for (int id : {IDC_PIC_CONN, IDC_PIC_SETTINGS, IDC_PIC_SUPPORT, IDC_BANNER})
      QVERIFY(!Picture(id)->accessibleName().isEmpty());
  }

  void showPage_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<unsigned>("conn");
    QTest::addColumn<unsigned>("settings");
    QTest::addColumn<unsigned>("support");
    QTest::addColumn<int>("shown");  // 0 connection, 1 settings, 2 support
    // Each row turns on exactly the clicked page's bitmap and leaves the other two off.
    QTest::newRow("connection") << int{IDC_PIC_CONN} << unsigned{res::IDB_CONN_ON}
                                << unsigned{res::IDB_SETTINGS_OFF} << unsigned{res::IDB_SUPPORT_OFF} << 0;
    QTest::newRow("settings") << int{IDC_PIC_SETTINGS} << unsigned{res::IDB_CONN_OFF}
                              << unsigned{res::IDB_SETTINGS_ON} << unsigned{res::IDB_SUPPORT_OFF} << 1;
    QTest::newRow("support") << int{IDC_PIC_SUPPORT} << unsigned{res::IDB_CONN_OFF}
                             << unsigned{res::IDB_SETTINGS_OFF} << unsigned{res::IDB_SUPPORT_ON} << 2;
  }
  void showPage() {
    QFETCH(int, button);
    QFETCH(unsigned, conn);
    QFETCH(unsigned, settings);
    QFETCH(unsigned, support);
    QFETCH(int, shown);
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    // The connection page is shown from the start.
    QVERIFY(Shows(Picture(IDC_PIC_CONN), res::IDB_CONN_ON));
    QVERIFY(m_dlg->ConnPage()->isVisible());

    // By mouse, twice (the second click changes nothing), and by keyboard.
    for (int round = 0; round < 3; ++round) {
      if (round < 2) {
        QTest::mouseClick(Picture(button), Qt::LeftButton);
      } else {
        // Round three first moves to another page, so that the Space press on the focused button
        // is what brings this row's page back.
        m_dlg->ShowPage(shown == 0 ? CQuennetDlg::Page::Support : CQuennetDlg::Page::Connection);
        Picture(button)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Picture(button), Qt::Key_Space);
      }
      QVERIFY(Shows(Picture(IDC_PIC_CONN), conn));
      QVERIFY(Shows(Picture(IDC_PIC_SETTINGS), settings));
      QVERIFY(Shows(Picture(IDC_PIC_SUPPORT), support));
      QCOMPARE(m_dlg->ConnPage()->isVisible(), shown == 0);
      QCOMPARE(m_dlg->SettingsPage()->isVisible(), shown == 1);
      QCOMPARE(m_dlg->SupportPage()->isVisible(), shown == 2);
    }
  }

  void trayMenuEnabling_data() {
    QTest::addColumn<bool>("catalogReady");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<bool>("disconnect");
    // Before the catalogue both request items are off; once ready, the idle state -1 enables only
    // the first item and any other state only the second.
    QTest::newRow("before the catalogue, idle") << false << -1 << false << false;
    QTest::newRow("before the catalogue, busy") << false << 0 << false << false;
    QTest::newRow("ready, idle") << true << -1 << true << false;
    QTest::newRow("ready, attempt under way") << true << 0 << false << true;
    QTest::newRow("ready, connected") << true << 8192 << false << true;
  }
  void trayMenuEnabling() {
    QFETCH(bool, catalogReady);
    QFETCH(int, state);
    QFETCH(bool, connect);
    QFETCH(bool, disconnect);
    RecordingPage page;
    m_ras->m_pConnDlg = &page;
    m_dlg->show();
    // Without this message the catalogue counts as not ready.
    if (catalogReady) SendWindowMessage(m_dlg.get(), msg::CATALOG_READY);
    Status(QStringLiteral("x"), state);

    // A handled tray notice returns 1; the right-button release also puts the window on top and
    // shows it.
    QCOMPARE(SendWindowMessage(m_dlg.get(), msg::TRAY_NOTIFY, 0, msg::TRAY_RBUTTONUP), 1);
    QVERIFY(m_dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(m_dlg->isVisible());
    QMenu* menu = m_dlg->TrayMenu();
    QVERIFY(menu != nullptr);
    const QList<QAction*> items = menu->actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0]->text(), QStringLiteral("接続"));
    QCOMPARE(items[1]->text(), QStringLiteral("切断"));
    QCOMPARE(items[2]->text(), QStringLiteral("終了"));
    QCOMPARE(items[0]->isEnabled(), connect);
    QCOMPARE(items[1]->isEnabled(), disconnect);
    QVERIFY(items[2]->isEnabled());

    // Each enabled item posts its request to the connection page.
    std::vector<unsigned> expected;
    if (connect) {
      items[0]->trigger();
      expected.push_back(msg::CONNECT_REQUEST);
    }
    if (disconnect) {
      items[1]->trigger();
      expected.push_back(msg::DISCONNECT_REQUEST);
    }
    // Triggering only posts the requests; they reach the page once the event loop runs under the
    // QTRY.
    QVERIFY(page.received.empty());  // posted, not run inside the menu
    QTRY_COMPARE_WITH_TIMEOUT(page.received, expected, 2000);
    menu->close();
    m_ras->m_pConnDlg = nullptr;
  }

  void trayExitEndsAnIdleProgram() {
    m_dlg->show();
    QSignalSpy finished(m_dlg.get(), &QDialog::finished);
    SendWindowMessage(m_dlg.get(), msg::TRAY_NOTIFY, 0, msg::TRAY_RBUTTONUP);
    // The third item is the exit; it clears hide-on-close so the close that follows ends the
    // dialog.
    m_dlg->TrayMenu()->actions().at(2)->trigger();
    QVERIFY(!m_dlg->m_bHideOnClose);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 2000);
  }

  void trayDoubleClickShowsTheWindow() {
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    m_dlg->hide();
    QCOMPARE(SendWindowMessage(m_dlg.get(), msg::TRAY_NOTIFY, 0, msg::TRAY_LBUTTONDBLCLK), 1);
    QVERIFY(m_dlg->isVisible());
    QVERIFY(!m_dlg->isMinimized());
    // Any other notice is not handled and opens no menu.
    QCOMPARE(SendWindowMessage(m_dlg.get(), msg::TRAY_NOTIFY, 0, 512), 0);  // a mouse move
    QCOMPARE(m_dlg->TrayMenu(), nullptr);
  }

  void banner_data() {
    // Only absolute http and https links are opened; empty, file, javascript and relative links
    // are kept but ignored on click, and the picture is used only when the file decodes as one.
    QTest::addColumn<QString>("file");  // "png", "garbage" or "missing"
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("opened");
    QTest::newRow("picture and web link") << QStringLiteral("png")
                                          << QStringLiteral("https://vpn.example/campaign?a=1")
                                          << true << QStringLiteral("https://vpn.example/campaign?a=1");
    QTest::newRow("not a picture") << QStringLiteral("garbage") << QStringLiteral("http://vpn.example/")
                                   << false << QStringLiteral("http://vpn.example/");
    QTest::newRow("missing file") << QStringLiteral("missing") << QStringLiteral("https://vpn.example/")
                                  << false << QStringLiteral("https://vpn.example/");
    QTest::newRow("empty link") << QStringLiteral("png") << QString() << true << QString();
    QTest::newRow("local file link") << QStringLiteral("png") << QStringLiteral("file:///etc/passwd")
                                     << true << QString();
    QTest::newRow("script link") << QStringLiteral("png") << QStringLiteral("javascript:alert(1)")
                                 << true << QString();
    QTest::newRow("relative link") << QStringLiteral("png") << QStringLiteral("/campaign.html")
                                   << true << QString();
  }
  void banner() {
    QFETCH(QString, file);
    QFETCH(QString, link);
    QFETCH(bool, picture);
    QFETCH(QString, opened);
    std::vector<QUrl> openedUrls;
    m_dlg->SetUrlOpener([&openedUrls](const QUrl& url) {
      openedUrls.push_back(url);
      return true;
    });
    m_dlg->show();
    // A click before the catalogue does nothing.
    QTest::mouseClick(Picture(IDC_BANNER), Qt::LeftButton);
    QVERIFY(openedUrls.empty());
    QVERIFY(!Picture(IDC_BANNER)->Picture().isNull());  // the built-in banner meanwhile

    const QString path = m_home->Root() + QStringLiteral("/bn");
    if (file == QLatin1String("png")) {
      QImage image(200, 60, QImage::Format_RGB32);
      image.fill(Qt::darkCyan);
      QVERIFY(image.save(path, "PNG"));
    } else if (file == QLatin1String("garbage")) {
      QFile out(path);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write("<html>not a picture</html>");
    }
    // The dialog takes the banner's file and link from the RAS manager when CATALOG_READY arrives,
    // and deletes the file whatever it held.
    m_ras->m_strBannerImage = path;
    m_ras->m_strBannerLink = link;
    SendWindowMessage(m_dlg.get(), msg::CATALOG_READY);
    QCOMPARE(!Picture(IDC_BANNER)->Picture().isNull(), picture);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(m_dlg->m_strBannerLink, link);
    QVERIFY(m_dlg->m_bCatalogReady);

    QTest::mouseClick(Picture(IDC_BANNER), Qt::LeftButton);
    // One opening for an accepted link, none otherwise.
    QCOMPARE(openedUrls.size(), size_t{opened.isEmpty() ? 0u : 1u});
    if (!opened.isEmpty()) QCOMPARE(openedUrls.front().toString(), opened);

    // The notice again (the file is gone by now) keeps the banner as it is.
    SendWindowMessage(m_dlg.get(), msg::CATALOG_READY);
    QCOMPARE(!Picture(IDC_BANNER)->Picture().isNull(), picture);
  }

  void aboutBoxFromTheContextMenu() {
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QString item;
    bool aboutShown = false;
    // The context menu runs its own loop, so this zero timer fires while the menu is up; the inner
    // timer is queued before the item is triggered so that it fires inside the About box's loop
    // and accepts it.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      // value(0) gives null instead of failing when the menu has no items.
      item = menu->actions().value(0) ? menu->actions().value(0)->text() : QString();
      QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* about = dynamic_cast<CAboutDlg*>(w); about != nullptr && about->isVisible()) {
            aboutShown = true;
            about->accept();
          }
      });
      menu->actions().value(0)->trigger();
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 20), m_dlg->mapToGlobal(QPoint(300, 20)));
    // sendEvent returns only after the menu has closed, so item is already set at the check below.
    QApplication::sendEvent(m_dlg.get(), &event);
    QCOMPARE(item, QStringLiteral("&About Quennet..."));
    QTRY_VERIFY_WITH_TIMEOUT(aboutShown, 2000);
    QVERIFY(m_dlg->isVisible());
  }

  void destroyedWindowIsForgottenByTheManagers() {
    // Destroying the dialog clears both managers' main-window pointers.
    m_dlg.reset();
    QCOMPARE(m_ras->m_pMainDlg.load(), nullptr);
    QCOMPARE(m_ovpn->m_pMainDlg.load(), nullptr);
  }
};

// QtTest's own main for this executable, not the GoogleTest one.
QTEST_MAIN(TestQuennetDlg)
#include "tst_QuennetDlg.moc"
