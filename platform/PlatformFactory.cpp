#include "platform/PlatformFactory.h"

#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/IfaddrsNetworkAdapters.h"
#include "platform/linux/LocalSocketSingleInstance.h"
#include "platform/linux/XdgAutostart.h"

namespace platform {

std::unique_ptr<ISingleInstance> CreateSingleInstance(const QString& name) {
  return std::make_unique<LocalSocketSingleInstance>(name);
}

std::unique_ptr<IRunAtLogon> CreateRunAtLogon() {
  return std::make_unique<XdgAutostart>(QStringLiteral("ZorvalentVPN"));
}

std::unique_ptr<IHttpSession> CreateHttpSession(const HttpSessionOptions& options) {
  return std::make_unique<CurlHttpSession>(options);
}

std::unique_ptr<INetworkAdapters> CreateNetworkAdapters() {
  return std::make_unique<IfaddrsNetworkAdapters>();
}

}  // namespace platform
