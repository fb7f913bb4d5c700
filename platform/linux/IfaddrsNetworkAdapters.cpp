#include "platform/linux/IfaddrsNetworkAdapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <QFile>
#include <cstring>
#include <memory>

namespace platform {

std::optional<std::vector<NetworkAdapter>> IfaddrsNetworkAdapters::List() const {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return std::nullopt;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(head, ::freeifaddrs);

  // getifaddrs gives one record per address (and one link-level record per interface), so an
  // interface shows up several times: keep its first position and its first IPv4 address.
  std::vector<NetworkAdapter> adapters;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const QString name = QFile::decodeName(entry->ifa_name);
    NetworkAdapter* adapter = nullptr;
    for (auto& known : adapters)
      if (known.name == name) adapter = &known;
    if (adapter == nullptr) adapter = &adapters.emplace_back(NetworkAdapter{name, QString()});
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        !adapter->ipv4.isEmpty())
      continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr)
      adapter->ipv4 = QString::fromLatin1(text);
  }
  return adapters;
}

}  // namespace platform
