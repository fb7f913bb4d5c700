#pragma once
// Whether OpenVPN can be used from this user's account, and the elevated set-up that makes it
// so: the service's settings must point at this user's data folders, OpenVPN must be
// installed, and the user must be allowed to start and stop the service.
//
// Runs on the UI thread. The connection page calls CheckOpenVPNReady when OpenVPN is chosen
// and before each connect or disconnect with OpenVPN; it blocks while the set-up runs.

#include <QString>
#include <chrono>
#include <functional>

#include "platform/OpenVpnService.h"

class QWidget;

namespace ovpnsetup {

// The settings the service needs for the current user: the config and log folders below
// `localAppData` (the current user's when empty) and the extension "ovpn".
platform::OpenVpnServiceSettings ExpectedSettings(const QString& localAppData = QString());

// True when `key` holds exactly the expected settings (case counts).
bool MatchOpenVPNKey(const std::optional<platform::OpenVpnServiceSettings>& key);
// True when the settings match, or when there are none at all (no service to point anywhere).
bool IsOpenVPNConfigured(const platform::IOpenVpnService& service);

// The elevated set-up may wait this long for its password prompt and its work.
inline constexpr std::chrono::minutes kElevatedSetupLimit{5};  // elevated set-up limit: 5 min

// Runs this program in set-up mode ("-a" and the local data folder) through pkexec, or
// directly when already root, and waits for it. True when it ended with exit code 1.
bool RunElevatedSetup();

// What CheckOpenVPNReady calls out to, so that it can run without a real set-up or message box.
struct ReadyCheckActions {
  std::function<bool()> runElevatedSetup = RunElevatedSetup;
  // Shows `text` under `caption` with a warning icon and an OK button, owned by `owner`, and
  // returns when the user has closed it.
  std::function<void(QWidget* owner, const QString& caption, const QString& text)> warn;
};

// The warning of an installation without OpenVPN.
inline constexpr char16_t kNotInstalledCaption[] = u"OpenVPN検出エラー";
inline constexpr char16_t kNotInstalledText[] = u"OpenVPNをインストールしてください。";

// True when OpenVPN may be used (after a set-up, if one was needed); false, after telling the
// user, when it is not installed.
bool CheckOpenVPNReady(QWidget* owner);
bool CheckOpenVPNReady(QWidget* owner, platform::IOpenVpnService& service,
                       const ReadyCheckActions& actions);

// The set-up mode's steps (run elevated).
// Where the settings file exists, writes the three values for `localAppData`; an installation
// without it is left alone. False when nothing was written.
bool WriteOpenVPNKeyValues(const QString& localAppData, platform::IOpenVpnService& service);

}  // namespace ovpnsetup
