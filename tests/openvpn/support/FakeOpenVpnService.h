/*
 * Stands in for the OpenVPN service with public fields that a test sets to choose each answer, and
 * counters for how often settings were written and control was granted. ReadSettings and
 * WriteSettings share the `settings` field, so a successful write is what a later read returns.
 * The state queries and the start and stop requests give fixed answers.
 */
#pragma once
// An OpenVPN service held in memory, for the set-up decisions that only need its answers.

#include <optional>

#include "platform/OpenVpnService.h"

namespace testsupport {

class FakeOpenVpnService : public platform::IOpenVpnService {
 public:
  bool installed = true;
  bool settingsExist = true;
  std::optional<platform::OpenVpnServiceSettings> settings;  // what ReadSettings gives
  bool mayControl = true;
  bool canGrant = true;
  bool writeFails = false;
  int writes = 0;
  int grants = 0;

  bool IsInstalled() const override { return installed; }
  bool SettingsExist() const override { return settingsExist; }
  std::optional<platform::OpenVpnServiceSettings> ReadSettings() const override {
    // A stored value stays hidden while settingsExist is false, even if `settings` holds one.
    return settingsExist ? settings : std::nullopt;
  }
  bool WriteSettings(const platform::OpenVpnServiceSettings& values) override {
    ++writes;
    if (writeFails) return false;
    settings = values;
    settingsExist = true;
    return true;
  }
  bool MayControl() const override { return mayControl; }
  bool CanGrantControl() const override { return canGrant; }
  bool GrantControl() override {
    ++grants;
    // A refused grant leaves mayControl as it was, so it still returns true when control was
    // already held.
    if (canGrant) mayControl = true;
    return mayControl;
  }
  std::optional<platform::ServiceState> QueryState() override { return platform::ServiceState::Stopped; }
  platform::ServiceRequestResult RequestStart() override { return {}; }
  platform::ServiceRequestResult RequestStop() override { return {}; }
  bool ListenerBelongsToService(std::uint16_t) const override { return false; }
  QString TunnelDeviceName() const override { return QStringLiteral("zvpn0"); }
};

}  // namespace testsupport
