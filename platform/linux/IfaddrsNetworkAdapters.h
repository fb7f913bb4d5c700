#pragma once
// INetworkAdapters over getifaddrs(3).

#include "platform/NetworkAdapters.h"

namespace platform {

class IfaddrsNetworkAdapters : public INetworkAdapters {
 public:
  std::optional<std::vector<NetworkAdapter>> List() const override;
};

}  // namespace platform
