#pragma once
// The one place that picks the operating system's implementation of each platform contract.

#include <QString>
#include <memory>

#include "platform/DialUp.h"
#include "platform/DialUp.h"
#include "platform/HttpClient.h"
#include "platform/NetworkAdapters.h"
#include "platform/OpenVpnService.h"
#include "platform/RunAtLogon.h"
#include "platform/SingleInstance.h"

namespace platform {

// `name` identifies the program ("ZorvalentVPN"); the claim is per user.
std::unique_ptr<ISingleInstance> CreateSingleInstance(const QString& name);
std::unique_ptr<IRunAtLogon> CreateRunAtLogon();
// A session for blocking GETs; create it on the thread that will use it.
std::unique_ptr<IHttpSession> CreateHttpSession(const HttpSessionOptions& options);
std::unique_ptr<INetworkAdapters> CreateNetworkAdapters();
// The OpenVPN service of this machine: the systemd unit where systemd runs the machine, else
// the program itself as the service ($ZORVALENT_VPN_SERVICE_BACKEND=process|systemd picks one).
// Its settings file lies in $ZORVALENT_VPN_SERVICE_DIR or /etc/zorvalent-vpn, the process
// backend's run folder in $ZORVALENT_VPN_RUN_DIR or /run/zorvalent-vpn.
std::unique_ptr<IOpenVpnService> CreateOpenVpnService(const QString& openVpnExecutable);
// The dial-up facility: NetworkManager on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the
// standard one). PPTP and L2TP dials first look for the kernel's PPP support at /dev/ppp
// ($ZORVALENT_VPN_PPP_DEVICE replaces that path and makes it the only sign).
std::unique_ptr<IDialUp> CreateDialUp(const DialUpOptions& options);

// The dial-up facility of this machine (NetworkManager on Linux).
std::unique_ptr<IDialUp> CreateDialUp(const DialUpOptions& options);

}  // namespace platform
