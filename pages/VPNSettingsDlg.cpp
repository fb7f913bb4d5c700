/*
 * Builds the settings page: four check boxes loaded from the profile store at creation and one
 * button that writes them back. The constructor fills in a desktop run-at-logon entry and the
 * running program's path when none are given, then builds the controls. Saving writes each box as
 * 1 or 0 in order, then creates or removes the log-on entry to match the auto-start box, and
 * reports success or failure in a message box.
 */
#include "pages/VPNSettingsDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "common/ProfileStore.h"
#include "pages/PageCommon.h"
#include "platform/PlatformFactory.h"
#include "platform/RunAtLogon.h"

namespace {

enum SettingsControl : int {
  IDC_RECONNECT = 1030,
  IDC_AUTO_START = 1032,
  IDC_AUTO_CONNECT = 1033,
  IDC_SAVE = 1034,
  IDC_NOTE = 1042,
  IDC_MAX_ENC = 1044,
};

}  // namespace

CVPNSettingsDlg::CVPNSettingsDlg(QWidget* parent, std::unique_ptr<IRunAtLogon> runAtLogon,
                                 QString programPath)
    : QWidget(parent), m_runAtLogon(std::move(runAtLogon)), m_programPath(std::move(programPath)) {
  // Defaults are filled before the controls are built, so an omitted entry handler or path falls
  // back to the desktop's and the running program's.
  if (!m_runAtLogon) m_runAtLogon = platform::CreateRunAtLogon();
  if (m_programPath.isEmpty()) m_programPath = QCoreApplication::applicationFilePath();
  OnInitDialog();
}

CVPNSettingsDlg::~CVPNSettingsDlg() = default;

void CVPNSettingsDlg::OnInitDialog() {
  setObjectName(QStringLiteral("139"));
  m_fontBold = pages::BoldFont(13);
  setFont(m_fontBold);
  setGeometry(0, 0, 485, 341);
  setAutoFillBackground(true);

  const auto box = [this](int id, const QString& text, const char* key, const QRect& rect) {
    auto* b = new QCheckBox(text, this);
    b->setObjectName(QString::number(id));
    // A missing key reads as 0, so a box starts unchecked until its setting has been saved as
    // nonzero.
    b->setChecked(ProfileStore::GetProfileInt(settings::SECTION, key, 0) != 0);
    b->setGeometry(rect);
    return b;
  };
  m_reconnect = box(IDC_RECONNECT, QStringLiteral("切断時、自動的に再接続する"),
                    settings::DISCONNECT_AUTO_CONNECT, {80, 30, 420, 20});
  m_autoStart = box(IDC_AUTO_START, QStringLiteral("パソコン起動時に自動的に起動する"),
                    settings::AUTO_START_APP, {80, 80, 420, 20});
  m_autoConnect = box(IDC_AUTO_CONNECT, QStringLiteral("ツール起動時に、自動的にVPN接続する"),
                      settings::AUTO_CONNECT_APP_START, {80, 130, 420, 20});
  m_maxEnc = box(IDC_MAX_ENC, QStringLiteral("最強の暗号化で接続する(ペルタスのみ)"),
                 settings::MAX_ENC, {80, 180, 420, 20});

  auto* note = new QLabel(
      QStringLiteral("※海外で接続が安定しない場合、チェックを入れて接続してください。"), this);
  note->setObjectName(QString::number(IDC_NOTE));
  note->setGeometry(100, 200, 400, 20);
  m_fontNote = pages::BoldFont(11);
  note->setFont(m_fontNote);

  auto* save = new QPushButton(QStringLiteral("設定を保存する"), this);
  save->setObjectName(QString::number(IDC_SAVE));
  save->setGeometry(150, 250, 100, 50);
  save->setAutoDefault(true);
  connect(save, &QPushButton::clicked, this, [this] { OnSaveSettings(); });
}

bool CVPNSettingsDlg::OnSaveSettings() {
  // ok stays true only if every step that reports a result succeeds; RemoveEntry's result is not
  // consulted.
  bool ok = true;
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {m_reconnect, settings::DISCONNECT_AUTO_CONNECT},
      {m_autoStart, settings::AUTO_START_APP},
      {m_autoConnect, settings::AUTO_CONNECT_APP_START},
      {m_maxEnc, settings::MAX_ENC},
  };
  // The first failure ends the save; what was written before it stays written.
  for (const auto& [check, key] : boxes) {
    if (!ProfileStore::WriteProfileInt(settings::SECTION, key, check->isChecked() ? 1 : 0)) {
      ok = false;
      break;
    }
  }
  // The log-on entry is touched only when all four writes succeeded; with auto-start on, a failed
  // SetEntry turns the whole save into a failure.
  if (ok) {
    if (m_autoStart->isChecked())
      ok = m_runAtLogon->SetEntry(m_programPath);
    else
      m_runAtLogon->RemoveEntry();  // an entry that is not there is no failure
  }
  // One message box reports the combined result, so the user cannot tell whether the store or the
  // log-on entry failed.
  if (ok) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("保存"), QStringLiteral("保存しました。"),
                    QMessageBox::Ok, this);
    box.exec();
  } else {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("エラー"),
                    QStringLiteral("保存に失敗しました。"), QMessageBox::Ok, this);
    box.exec();
  }
  return ok;
}
