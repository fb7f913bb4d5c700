#pragma once
// The settings page: four behaviours switched on or off and saved with one button. The boxes
// are read from the store once, when the page is created, so they always show the user's last
// choices on this page, saved or not. Saving also creates or removes the start-at-log-on entry.

#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/RunAtLogon.h"

class QCheckBox;

class CVPNSettingsDlg : public QWidget {
 public:
  // `runAtLogon` null: the desktop's own entry. `programPath` empty: the running program.
  explicit CVPNSettingsDlg(QWidget* parent = nullptr, std::unique_ptr<IRunAtLogon> runAtLogon = nullptr,
                           QString programPath = QString());
  ~CVPNSettingsDlg() override;

  void OnInitDialog();
  // Writes the four boxes, then the log-on entry; tells the user how it went. True on success.
  bool OnSaveSettings();

 private:
  QFont m_fontBold;
  QFont m_fontNote;
  std::unique_ptr<IRunAtLogon> m_runAtLogon;
  QString m_programPath;
  QCheckBox* m_reconnect = nullptr;
  QCheckBox* m_autoStart = nullptr;
  QCheckBox* m_autoConnect = nullptr;
  QCheckBox* m_maxEnc = nullptr;
};
