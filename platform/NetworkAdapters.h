#pragma once
// The machine's network interfaces with their IPv4 addresses.

#include <QString>
#include <optional>
#include <vector>

namespace platform {

struct NetworkAdapter {
  QString name;  // the interface's name as the system knows it ("lo", "tun0")
  QString ipv4;  // its first IPv4 address in dotted text; empty when it has none
};

class INetworkAdapters {
 public:
  virtual ~INetworkAdapters() = default;
  // Every interface, in the order the system lists them, each once. Nothing when the list
  // cannot be had. Stateless: each call asks the system afresh.
  virtual std::optional<std::vector<NetworkAdapter>> List() const = 0;
};

}  // namespace platform
