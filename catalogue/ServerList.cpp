#include "catalogue/ServerList.h"

#include <new>

namespace catalogue {

namespace {

// The longest name a Linux file system takes for one file.
constexpr qsizetype kMaxFileNameLength = 255;  // file name limit: 255 bytes

}  // namespace

QString ServiceName(int position) {
  switch (position) {
    case 0:
      return QStringLiteral("ペルタス");
    case 1:
      return QStringLiteral("ザンクル");
    case 2:
      return QStringLiteral("オルミナ");
    default:
      return {};
  }
}

QString ServiceKey(int position) {
  switch (position) {
    case 0:
      return QStringLiteral("ペルタス");
    case 1:
      return QStringLiteral("ZANKL");
    case 2:
      return QStringLiteral("オルミナ");
    default:
      return {};
  }
}

QString ProfileFileName(const QString& address) {
  QString name = address;
  name.replace(QLatin1Char('.'), QLatin1Char('_'));
  return name + QStringLiteral(".ovpn");
}

bool IsSafeProfileName(const QString& name) {
  if (name.isEmpty() || name.size() > kMaxFileNameLength) return false;
  if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                         (u >= u'0' && u <= u'9') || u == u'_' || u == u'-' || u == u'.';
    if (!allowed) return false;
  }
  return true;
}

bool GetXmlAttribute(const pugi::xml_node& node, const char* name, QString& value) {
  const pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) return false;
  value = QString::fromUtf8(attribute.value());
  return true;
}

pugi::xml_parse_result LoadProviderXml(pugi::xml_document& document, const QByteArray& utf8) {
  // parse_doctype is left out: a DOCTYPE is skipped as a whole, so its entity declarations are
  // never seen and a reference to one stays literal text.
  constexpr unsigned kOptions = pugi::parse_default & ~pugi::parse_doctype;
  return document.load_buffer(utf8.constData(), static_cast<std::size_t>(utf8.size()), kOptions,
                              pugi::encoding_utf8);
}

std::optional<ServerCatalog> ParseServerList(const QByteArray& body, pugi::xml_document& document) {
  struct Emptied {
    pugi::xml_document& document;
    ~Emptied() { document.reset(); }  // the tree can be large: do not keep it between loads
  } emptied{document};

  try {
    // A failed parse leaves what was read before the error in the document: never look at it.
    if (!LoadProviderXml(document, body)) return std::nullopt;
    const pugi::xml_node root = document.document_element();
    if (!root) return std::nullopt;

    const pugi::xml_node settings = root.select_node("//Settings").node();
    if (!settings) return std::nullopt;

    ServerCatalog catalog;
    bool added[kServiceCount] = {};
    for (const pugi::xpath_node& url : settings.select_nodes("./ServerList/URL")) {
      QString address;
      GetXmlAttribute(url.node(), "ipaddr", address);
      QString name;
      GetXmlAttribute(url.node(), "name", name);
      for (int position = 0; position < kServiceCount; ++position) {
        if (!name.contains(ServiceKey(position))) continue;
        if (!added[position]) {
          catalog.services.append(ServiceName(position));
          added[position] = true;
        }
        if (position == kOruminaPosition) catalog.profileNames.append(ProfileFileName(address));
      }
      catalog.serverAddrs.append(address);
      catalog.serverNames.append(name);
    }

    const pugi::xml_node dns = settings.select_node("./DNS").node();
    if (!dns) return std::nullopt;
    GetXmlAttribute(dns, "primary", catalog.dnsPrimary);
    GetXmlAttribute(dns, "secondary", catalog.dnsSecondary);

    const pugi::xml_node l2tp = settings.select_node("./L2TP").node();
    if (!l2tp) return std::nullopt;
    GetXmlAttribute(l2tp, "sharekey", catalog.shareKey);
    GetXmlAttribute(l2tp, "orumina_sharekey", catalog.oruminaShareKey);
    return catalog;
  } catch (const std::bad_alloc&) {
    // A list too large for memory is a list that did not load.
    return std::nullopt;
  }
}

}  // namespace catalogue
