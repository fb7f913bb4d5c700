#include "platform/PlatformFactory.h"

#include "platform/linux/LocalSocketSingleInstance.h"
#include "platform/linux/XdgAutostart.h"

namespace platform {

std::unique_ptr<ISingleInstance> CreateSingleInstance(const QString& name) {
  return std::make_unique<LocalSocketSingleInstance>(name);
}

std::unique_ptr<IRunAtLogon> CreateRunAtLogon() {
  return std::make_unique<XdgAutostart>(QStringLiteral("ZorvalentVPN"));
}

}  // namespace platform
