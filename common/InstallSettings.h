#pragma once
// Values fixed per installation rather than per user: the provider's hosts, the pass phrase of
// the saved account, the openvpn program and the CA bundle for the provider's certificates.
//
// They come from one INI file, group [install]: $ZORVALENT_VPN_INSTALL_CONF when that variable
// names a file, else /etc/zorvalent-vpn/install.conf. A value missing from the file (or no file
// at all) takes its compiled-in default.
//
// The file is "Key=Value" lines under "[install]", UTF-8. A value is taken as written (commas,
// semicolons and backslashes included), blanks around it removed; "Value" in double quotes keeps
// blanks at its ends.

#include <QString>

struct InstallSettings {
  QString webServerHost = QStringLiteral("vpn.zorvalent.example");    // HTTPS, may carry :port
  QString faqSiteHost = QStringLiteral("faq.zorvalent.example");      // HTTPS
  QString infoSiteHost = QStringLiteral("info.zorvalent.example");    // HTTP
  QString accountPassPhrase = QStringLiteral("Hq7TbWz3");
  QString openVpnExecutable = QStringLiteral("openvpn");  // a bare name is looked up on PATH
  QString caBundle;  // empty: the system's trusted certificates
  // The CA certificate (PEM) IKEv2 servers are checked against; empty: the system's trusted
  // certificates.
  QString ikeCaCertificate;
  QString bannerCodePage = QStringLiteral("CP932");  // encoding of the provider's banner page

  // The settings in force: the file's values over the defaults.
  static InstallSettings Load();
  // The file Load reads.
  static QString FilePath();
};
