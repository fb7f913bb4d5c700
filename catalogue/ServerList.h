#pragma once
// The provider's server list: what it says, read from its bytes. No I/O here.
//
// The list is an XML document:
//   <... ><Settings>
//     <ServerList><URL name="ペルタス 東京 1" ipaddr="198.51.100.7"/> ...</ServerList>
//     <DNS primary="..." secondary="..."/>
//     <L2TP sharekey="..." orumina_sharekey="..."/>
//   </Settings>
// Names of elements and attributes are case-sensitive; text content is never read; anything
// else in the document is ignored.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <pugixml.hpp>

namespace catalogue {

// The services in the order of their positions (0, 1, 2), with the key that assigns a server to
// each: a server belongs to every service whose key occurs in its display name.
inline constexpr int kServiceCount = 3;
QString ServiceName(int position);  // "ペルタス", "ザンクル", "オルミナ"
QString ServiceKey(int position);   // "ペルタス", "ZANKL", "オルミナ"
inline constexpr int kOruminaPosition = 2;

// Everything the list tells. Invariants: serverNames and serverAddrs have the same length and
// entry i of each belongs to the same server; services holds each service at most once, in
// the order of each service's first server; profileNames holds one name per server of オルミナ.
// Values are kept exactly as the document has them: no trimming, no deduplication, no sorting.
struct ServerCatalog {
  QStringList services;
  QStringList serverNames;
  QStringList serverAddrs;
  QStringList profileNames;
  QString shareKey;
  QString oruminaShareKey;
  QString dnsPrimary;
  QString dnsSecondary;

  bool operator==(const ServerCatalog&) const = default;
};

// The file name of a server's OpenVPN profile: the address with every "." replaced by "_",
// followed by ".ovpn" (198.51.100.7 gives 198_51_100_7.ovpn).
QString ProfileFileName(const QString& address);

// Whether a profile name may become a file in the server folder and the last part of a
// download address. Addresses come from the downloaded list, so a name is accepted only when
// it is made of ASCII letters, digits, "_", "-" and "." and is neither empty, "." nor "..":
// it can then neither leave the folder nor change what the address asks for.
bool IsSafeProfileName(const QString& name);

// When the node has the attribute: sets `value` to its text and gives true. Otherwise `value`
// is left as it was and the result is false.
bool GetXmlAttribute(const pugi::xml_node& node, const char* name, QString& value);

// How documents from the provider are read: no DTD is read and no entity is expanded (only the
// five predefined ones and character references); the bytes are taken as UTF-8 whatever the
// document's declaration says.
pugi::xml_parse_result LoadProviderXml(pugi::xml_document& document, const QByteArray& utf8);

// Reads the list from the body's bytes into `document` (reused from one load to the next; it is
// emptied before returning). Nothing when the bytes are not well-formed XML or the document has
// no Settings, no DNS or no L2TP.
std::optional<ServerCatalog> ParseServerList(const QByteArray& body, pugi::xml_document& document);

}  // namespace catalogue
