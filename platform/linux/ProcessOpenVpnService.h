#pragma once
// The OpenVPN service without a service manager: the program itself (run as root) is the
// service. A start checks each profile of the config folder, copies what it accepted into the
// service's own run folder (root's, 0700) and runs one openvpn on that copy, in a session of
// its own, its output appended to "<profile>.log" in the log folder; the process id goes into
// "<profile>.pid" in the run folder. A stop sends SIGTERM to every recorded process that is
// still the openvpn we started (its command line names our copy). The state is Running while
// any recorded process lives.
//
// The run folder outlives the program, so a later run stops what an earlier one started.
// Files in the user's folders are opened without following links, and must belong to the
// folder's owner, so that a root-run service neither reads nor writes anything the user could
// not read or write already.

#include <sys/types.h>

#include <QString>
#include <vector>

#include "platform/OpenVpnService.h"

namespace platform {

class ProcessOpenVpnService : public IOpenVpnService {
 public:
  // `openVpnExecutable`: a path, or a bare name looked up on PATH and in the sbin folders.
  // `settingsFolder`: the folder of the settings file; `runFolder`: where the service keeps its
  // copies and process ids.
  ProcessOpenVpnService(QString openVpnExecutable, QString settingsFolder, QString runFolder);

  bool IsInstalled() const override;
  bool SettingsExist() const override;
  std::optional<OpenVpnServiceSettings> ReadSettings() const override;
  bool WriteSettings(const OpenVpnServiceSettings& settings) override;

  // Only root can make tunnel devices; nothing can be granted to others here.
  bool MayControl() const override;
  bool CanGrantControl() const override { return false; }
  bool GrantControl() override { return MayControl(); }

  std::optional<ServiceState> QueryState() override;
  ServiceRequestResult RequestStart() override;
  ServiceRequestResult RequestStop() override;

  bool ListenerBelongsToService(std::uint16_t port) const override;
  QString TunnelDeviceName() const override;

  // The openvpn processes recorded and still alive.
  std::vector<pid_t> LivePids() const;
  // The full path of the openvpn program; empty when it cannot be found.
  QString ResolvedExecutable() const;

 private:
  struct Recorded {
    pid_t pid;
    QString pidFile;
    QString configCopy;
  };
  std::vector<Recorded> Records() const;
  bool IsOurOpenVpn(const Recorded& record) const;
  ServiceRequestResult StartProfile(const OpenVpnServiceSettings& settings, const QString& name);

  QString m_openVpnExecutable;
  QString m_settingsFolder;
  QString m_runFolder;
};

// The name of the tunnel device of our service.
inline constexpr char kTunnelDeviceName[] = "zvpn0";

}  // namespace platform
