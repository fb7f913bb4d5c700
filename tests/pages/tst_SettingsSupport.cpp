// The settings and support pages driven as real widgets: what saving stores and tells, and
// which address each help link opens.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "common/ProfileStore.h"
#include "pages/VPNSettingsDlg.h"
#include "pages/VPNSupportDlg.h"
#include "platform/RunAtLogon.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Records each call as a line in a vector owned by the test and always reports success, so only
// the order and arguments of the calls are checked.
class RecordingRunAtLogon : public IRunAtLogon {
 public:
  explicit RecordingRunAtLogon(std::vector<QString>& calls) : m_calls(calls) {}
  bool SetEntry(const QString& programPath) override {
    m_calls.push_back(QStringLiteral("set ") + programPath);
    return true;
  }
  bool RemoveEntry() override {
    m_calls.push_back(QStringLiteral("remove"));
    return true;
  }
  QString EntryProgram() const override { return {}; }

 private:
  std::vector<QString>& m_calls;
};

// Runs from the event loop once the page's modal box is open, reads the box's text, caption and
// icon, and presses OK. If no box is visible yet, it schedules itself again.
void AnswerNextMessageBox(QString* text, QString* caption, QMessageBox::Icon* icon) {
  QTimer::singleShot(0, [=] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
        *text = box->text();
        *caption = box->windowTitle();
        *icon = box->icon();
        box->button(QMessageBox::Ok)->click();
        return;
      }
    }
    AnswerNextMessageBox(text, caption, icon);
  });
}

// The setting keys, listed in the same order as their check-box ids in kBoxes; the save test pairs
// them by index.
const char* const kKeys[] = {settings::DISCONNECT_AUTO_CONNECT, settings::AUTO_START_APP,
                             settings::AUTO_CONNECT_APP_START, settings::MAX_ENC};
const int kBoxes[] = {1030, 1032, 1033, 1044};

}  // namespace

class TestSettingsSupport : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testsupport::IsolatedHome> m_home;
  std::vector<QString> m_runAtLogon;
  const QString m_program = QStringLiteral("/opt/Zorvalent VPN/bin/ZorvalentVPN");

  // The program path contains blanks, so the save test can show that the log-on entry gets the
  // whole path.
  std::unique_ptr<CVPNSettingsDlg> SettingsPage() {
    return std::make_unique<CVPNSettingsDlg>(
        nullptr, std::make_unique<RecordingRunAtLogon>(m_runAtLogon), m_program);
  }
  static QCheckBox* Box(QWidget* page, int id) {
    return page->findChild<QCheckBox*>(QString::number(id));
  }
  // The -99 fallback lets a test tell a key that was never stored from a stored 0.
  static int Setting(const char* key) {
    return ProfileStore::GetProfileInt(settings::SECTION, key, -99);
  }

 private Q_SLOTS:
  // Each test gets a fresh isolated home and an empty call record, so settings from one test do
  // not reach the next.
  void init() {
    m_home = std::make_unique<testsupport::IsolatedHome>();
    m_runAtLogon.clear();
  }
  void cleanup() { m_home.reset(); }

  // The values are stored before the page is built, because the page reads them only when it is
  // created.
  void boxesAreReadOnceAtCreation() {
    ProfileStore::WriteProfileInt(settings::SECTION, settings::AUTO_START_APP, 1);
    ProfileStore::WriteProfileInt(settings::SECTION, settings::MAX_ENC, 1);
    auto page = SettingsPage();
    QCOMPARE(page->size(), QSize(485, 341));
    QVERIFY(!Box(page.get(), 1030)->isChecked());
    QVERIFY(Box(page.get(), 1032)->isChecked());
    QVERIFY(!Box(page.get(), 1033)->isChecked());
    QVERIFY(Box(page.get(), 1044)->isChecked());
    QCOMPARE(Box(page.get(), 1030)->geometry(), QRect(80, 30, 420, 20));
    QCOMPARE(Box(page.get(), 1044)->geometry(), QRect(80, 180, 420, 20));
    auto* note = page->findChild<QLabel*>(QStringLiteral("1042"));
    QCOMPARE(note->font().pixelSize(), 11);
    QCOMPARE(Box(page.get(), 1030)->font().pixelSize(), 13);

    // A change of the store is not seen; a change of a box is not stored until saved.
    ProfileStore::WriteProfileInt(settings::SECTION, settings::AUTO_START_APP, 0);
    // The click changes box 1030 on the page only: its key keeps the -99 fallback and no log-on
    // call is made.
    Box(page.get(), 1030)->click();
    QVERIFY(Box(page.get(), 1032)->isChecked());
    QCOMPARE(Setting(settings::DISCONNECT_AUTO_CONNECT), -99);
    QVERIFY(m_runAtLogon.empty());
  }

  void save_data() {
    QTest::addColumn<QList<bool>>("checked");
    QTest::addColumn<QString>("logonCall");
    // Each row gives the four box states in kKeys order and the single call the log-on store must
    // receive. A clear start-at-log-on box gives remove; a checked one gives set with the full
    // path.
    QTest::newRow("all unchecked") << QList<bool>{false, false, false, false} << QStringLiteral("remove");
    QTest::newRow("start at log-on, path with blanks")
        << QList<bool>{true, true, false, true}
        << QStringLiteral("set /opt/Zorvalent VPN/bin/ZorvalentVPN");
  }
  void save() {
    QFETCH(QList<bool>, checked);
    QFETCH(QString, logonCall);
    auto page = SettingsPage();
    for (int i = 0; i < 4; ++i) Box(page.get(), kBoxes[i])->setChecked(checked[i]);
    QString text, caption;
    // Starts as an icon the page should not show, so a box that never appears fails the icon
    // check.
    QMessageBox::Icon icon = QMessageBox::Critical;
    AnswerNextMessageBox(&text, &caption, &icon);
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("1034")), Qt::LeftButton);
    QCOMPARE(text, QStringLiteral("保存しました。"));
    QCOMPARE(caption, QStringLiteral("保存"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    for (int i = 0; i < 4; ++i) QCOMPARE(Setting(kKeys[i]), checked[i] ? 1 : 0);
    QCOMPARE(m_runAtLogon, std::vector<QString>{logonCall});
  }

  // A plain file named like the settings folder makes writes below it fail. OnSaveSettings then
  // returns false, shows the failure box with a warning icon, makes no log-on call and leaves the
  // box checked.
  void aStoreThatRefusesWritesStopsTheSave() {
    // A file where the settings folder should be: nothing can be written below it.
    QFile blocker(m_home->ConfigHome() + QStringLiteral("/ZORVALENT"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto page = SettingsPage();
    Box(page.get(), 1032)->setChecked(true);
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerNextMessageBox(&text, &caption, &icon);
    QVERIFY(!page->OnSaveSettings());
    QCOMPARE(text, QStringLiteral("保存に失敗しました。"));
    QCOMPARE(caption, QStringLiteral("エラー"));
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY(m_runAtLogon.empty());
    QVERIFY(Box(page.get(), 1032)->isChecked());
  }

  void supportLinksOpenTheirAddresses_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("top");
    QTest::newRow("1040") << 1040 << QStringLiteral("https://faq.test:8443/qa/1185") << 50;
    QTest::newRow("1041") << 1041 << QStringLiteral("https://faq.test:8443/qa/1160") << 100;
    QTest::newRow("1045") << 1045 << QStringLiteral("http://info.test/support-tool/r.cgi") << 150;
    QTest::newRow("1042") << 1042 << QStringLiteral("https://faq.test:8443/qa/962") << 200;
    QTest::newRow("1043") << 1043 << QStringLiteral("https://faq.test:8443/faq2/View/wcHelp.aspx") << 250;
  }
  void supportLinksOpenTheirAddresses() {
    QFETCH(int, id);
    QFETCH(QString, address);
    QFETCH(int, top);
    // The variable is removed right after the page is built, so the hosts must have been read
    // during construction.
    const QString conf = m_home->Root() + QStringLiteral("/install.conf");
    QFile file(conf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[install]\nFaqSiteHost=faq.test:8443\nInfoSiteHost=info.test\n");
    file.close();
    qputenv("ZORVALENT_VPN_INSTALL_CONF", QFile::encodeName(conf));
    std::vector<QUrl> opened;
    // Takes a callback in place of opening a browser; it records each address and reports success.
    CVPNSupportDlg page(nullptr, [&opened](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    qunsetenv("ZORVALENT_VPN_INSTALL_CONF");
    auto* link = page.findChild<QLabel*>(QString::number(id));
    QVERIFY(link != nullptr);
    QCOMPARE(link->geometry(), QRect(100, top, 330, 50));
    QVERIFY(!link->accessibleName().isEmpty());
    // The signal carries a dummy link, so the address must come from the label's id and the
    // configured hosts, not from the link text.
    Q_EMIT link->linkActivated(QStringLiteral("#"));
    QCOMPARE(opened.size(), size_t{1});
    QCOMPARE(opened.front().toString(), address);
  }
};

QTEST_MAIN(TestSettingsSupport)
#include "tst_SettingsSupport.moc"
