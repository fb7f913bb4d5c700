/*
 * Answers the two address questions of a connected session: the public address, by fetching the
 * provider's address-check text over HTTP and taking its second colon-separated field, and the
 * tunnel device's IPv4 address, from the platform's adapter list. Each lookup comes in two
 * overloads: one works on a given session or adapter list, and the other loads the install
 * settings and creates the platform object itself for that one call.
 */
#include "openvpn/AddressLookup.h"

#include "catalogue/ProviderEndpoints.h"
#include "openvpn/OpenVpnLog.h"
#include "platform/PlatformFactory.h"

namespace addresslookup {

namespace {

// Each session gets the install's CA bundle in its options.
std::unique_ptr<platform::IHttpSession> NewSession(const InstallSettings& install) {
  platform::HttpSessionOptions options;
  options.caBundle = install.caBundle;
  return platform::CreateHttpSession(options);
}

}  // namespace

bool ApplyAddressAnswer(const QString& answer, QString& address) {
  const QStringList fields = answer.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (fields.isEmpty()) return false;
  address = fields.size() >= 2 ? fields.at(1) : QString();
  return fields.size() >= 2;
}

bool FetchRemoteText(platform::IHttpSession& session, const InstallSettings& install, QString& text,
                     const platform::HttpLimits& limits) {
  const QString url = endpoints::WebServerUrl(install, QLatin1String(endpoints::ADDRESS_CHECK));
  const platform::HttpResult result = session.Get(url, limits);
  if (!result.Succeeded()) {
    qCInfo(lcOpenVpn).noquote() << "address check failed:"
                                << (result.transportOk ? QString::number(result.httpStatus)
                                                       : result.error);
    return false;
  }
  text = QString::fromUtf8(result.body);
  return true;
}

bool FetchRemoteText(QString& text) {
  const InstallSettings install = InstallSettings::Load();
  const auto session = NewSession(install);
  return FetchRemoteText(*session, install, text);
}

bool LookupPublicAddress(platform::IHttpSession& session, const InstallSettings& install,
                         QString& address, const platform::HttpLimits& limits) {
  QString text;
  // Its result is not needed here: a failed request leaves `text` empty, an empty text has no
  // fields, so the answer check returns false without touching `address`.
  FetchRemoteText(session, install, text, limits);
  return ApplyAddressAnswer(text, address);
}

bool LookupPublicAddress(QString& address) {
  const InstallSettings install = InstallSettings::Load();
  const auto session = NewSession(install);
  return LookupPublicAddress(*session, install, address);
}

bool GetTapAdapterAddress(const platform::INetworkAdapters& adapters, const QString& deviceName,
                          QString& address) {
  const auto list = adapters.List();
  if (!list) return false;
  for (const platform::NetworkAdapter& adapter : *list) {
    if (adapter.name != deviceName) continue;
    address = adapter.ipv4.isEmpty() ? QStringLiteral("0.0.0.0") : adapter.ipv4;
    return true;
  }
  return false;
}

bool GetTapAdapterAddress(const QString& deviceName, QString& address) {
  return GetTapAdapterAddress(*platform::CreateNetworkAdapters(), deviceName, address);
}

}  // namespace addresslookup
