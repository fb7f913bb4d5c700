/*
 * Checks an OpenVPN client profile line by line and builds the text the service will run. Each
 * line is split into words by SplitProfileLine, and its option name is looked up in an allowlist
 * that maps each name to an argument rule. Lines inside an inline block are copied through
 * unchecked until the closing tag. The single management line allowed is rewritten to the private
 * password file. The first line that fails ends the whole check with a ProfileCheckResult from
 * Refuse, so `content` is filled only when every line passed.
 */
#include "platform/linux/OpenVpnProfileCheck.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>

#include "platform/OpenVpnService.h"

namespace platform {

namespace {

using Words = QStringList;
// Checks the words after the option name; empty text when they are acceptable, else the reason.
using ArgumentRule = std::function<QString(const Words& args)>;

// Accepts any words, for options whose arguments can name no file, program or code.
QString AnyArguments(const Words&) { return {}; }

// For example, AtMost(0) given ["x"] sees a size of 1, which is more than 0, and returns "takes at
// most 0 argument(s)".
ArgumentRule AtMost(int count) {
  return [count](const Words& args) {
    return args.size() <= count ? QString()
                                : QStringLiteral("takes at most %1 argument(s)").arg(count);
  };
}

// With the default minimum of 1, exactly one word from `allowed` passes. For "dev-type", no word
// is refused (0 < 1), "tap" passes, and "tun tap" is refused because it has two words.
ArgumentRule OneOf(const QStringList& allowed, int minimum = 1) {
  return [allowed, minimum](const Words& args) {
    if (args.size() < minimum || args.size() > 1 || (args.size() == 1 && !allowed.contains(args[0])))
      return QStringLiteral("allowed only as %1").arg(allowed.join(QLatin1String(" | ")));
    return QString();
  };
}

// Options that would read a file with the service's rights must carry their data inline.
QString InlineOnly(const Words& args) {
  // Only the first word is compared, and it must be exactly "[inline]". A file path, as in "ca
  // /etc/x.pem", and a bare "ca" are both refused.
  if (args.isEmpty() || args[0] != QLatin1String("[inline]"))
    return QStringLiteral("reads a file with the service's rights; only inline data is allowed");
  return {};
}

// A bare "auth-user-pass" passes; any argument makes it a file name and is refused.
QString NoFile(const Words& args) {
  return args.isEmpty() ? QString()
                        : QStringLiteral("reads a file with the service's rights; only the "
                                         "management interface may supply this");
}

// "tun", "tap", "tun0" and "tap12" match; "mytun", "tun-x" and two words do not.
QString DeviceName(const Words& args) {
  static const QRegularExpression kName(QStringLiteral("^(tun|tap)[0-9]*$"));
  if (args.size() != 1 || !kName.match(args[0]).hasMatch())
    return QStringLiteral("allowed only as tun or tap");
  return {};
}

// What a client profile needs, and nothing else.
const std::map<QString, ArgumentRule>& AllowedOptions() {
  // The map is built once, on the first call, by a lambda that is invoked at once; C++ makes this
  // static's initialisation thread-safe.
  static const std::map<QString, ArgumentRule> kAllowed = [] {
    std::map<QString, ArgumentRule> m;
    for (const char* name :
         {"client", "pull", "tls-client", "nobind", "persist-key", "persist-tun", "float",
          "auth-nocache", "mute-replay-warnings", "fast-io", "remote-random", "comp-lzo",
          "compress", "allow-compression", "push-peer-info", "explicit-exit-notify",
          "resolv-retry", "keepalive", "ping", "ping-restart", "ping-exit", "ping-timer-rem",
          "connect-retry", "connect-retry-max", "connect-timeout", "server-poll-timeout",
          "reneg-sec", "reneg-bytes", "reneg-pkts", "hand-window", "tran-window", "tls-timeout",
          "tun-mtu", "tun-mtu-extra", "link-mtu", "mssfix", "fragment", "mtu-disc", "sndbuf",
          "rcvbuf", "txqueuelen", "verb", "mute", "proto", "port", "rport", "lport", "bind",
          "remote", "remote-cert-tls", "remote-cert-ku", "remote-cert-eku",
          "verify-x509-name", "ns-cert-type", "cipher", "data-ciphers",
          "data-ciphers-fallback", "ncp-ciphers", "ncp-disable", "auth", "key-direction",
          "tls-version-min", "tls-version-max", "tls-cipher", "tls-ciphersuites", "tls-groups",
          "ecdh-curve", "tls-cert-profile", "route", "route-ipv6", "route-metric", "route-delay",
          "route-nopull", "redirect-gateway", "redirect-private", "block-ipv6",
          "block-outside-dns", "dhcp-option", "dns", "pull-filter", "ifconfig-nowarn",
          "topology", "tun-ipv6", "user", "group", "mlock", "replay-window", "inactive",
          "persist-remote-ip", "persist-local-ip", "passtos", "single-session", "tls-exit",
          "key-method", "auth-token-user", "disable-dco", "remap-usr1", "setenv-opt"})
      m.emplace(QString::fromLatin1(name), AnyArguments);
    // These options get argument rules of their own. None of them is in the list above, so
    // operator[] inserts them.
    m[QStringLiteral("dev")] = DeviceName;
    m[QStringLiteral("dev-type")] = OneOf({QStringLiteral("tun"), QStringLiteral("tap")});
    // Scripts are never allowed: 0 and 1 forbid them; anything above would let them run.
    m[QStringLiteral("script-security")] = OneOf({QStringLiteral("0"), QStringLiteral("1")});
    m[QStringLiteral("auth-retry")] =
        OneOf({QStringLiteral("none"), QStringLiteral("nointeract"), QStringLiteral("interact")});
    m[QStringLiteral("auth-user-pass")] = NoFile;
    // These names match kInlineTags below, so an option written as a line and one given as a <tag>
    // block are both limited to inline data.
    for (const char* name : {"ca", "cert", "key", "tls-auth", "tls-crypt", "tls-crypt-v2",
                             "extra-certs", "pkcs12", "secret"})
      m[QString::fromLatin1(name)] = InlineOnly;
    // These two management options take no argument at all.
    m[QStringLiteral("management-hold")] = AtMost(0);
    m[QStringLiteral("management-query-passwords")] = AtMost(0);
    // "setenv-opt" only marks an option as ignorable; anything that names a program, a plugin
    // or a file to write is refused by not being here at all.
    return m;
  }();
  return kAllowed;
}

// Options refused with a reason of their own, so that the log tells what the profile tried.
QString KnownRefusal(const QString& name) {
  // These sets only choose the wording of the refusal. Any name missing from AllowedOptions is
  // refused whether or not it is listed here.
  static const QSet<QString> kPrograms = {
      QStringLiteral("up"),           QStringLiteral("down"),
      QStringLiteral("route-up"),     QStringLiteral("route-pre-down"),
      QStringLiteral("ipchange"),     QStringLiteral("client-connect"),
      QStringLiteral("client-disconnect"), QStringLiteral("learn-address"),
      QStringLiteral("auth-user-pass-verify"), QStringLiteral("tls-verify"),
      QStringLiteral("iproute"),      QStringLiteral("setenv"),
      QStringLiteral("setenv-safe"),  QStringLiteral("up-delay"),
      QStringLiteral("down-pre"),     QStringLiteral("up-restart")};
  static const QSet<QString> kCode = {QStringLiteral("plugin"), QStringLiteral("engine"),
                                      QStringLiteral("providers"),
                                      QStringLiteral("pkcs11-providers")};
  static const QSet<QString> kFiles = {
      QStringLiteral("log"),         QStringLiteral("log-append"),  QStringLiteral("status"),
      QStringLiteral("writepid"),    QStringLiteral("syslog"),      QStringLiteral("replay-persist"),
      QStringLiteral("tmp-dir"),     QStringLiteral("cd"),          QStringLiteral("chroot"),
      QStringLiteral("config"),      QStringLiteral("daemon"),      QStringLiteral("dev-node"),
      QStringLiteral("askpass"),     QStringLiteral("crl-verify"),  QStringLiteral("capath"),
      QStringLiteral("tls-export-cert"), QStringLiteral("ifconfig-pool-persist")};
  if (kPrograms.contains(name)) return QStringLiteral("runs a program with the service's rights");
  if (kCode.contains(name)) return QStringLiteral("loads code into the service's OpenVPN");
  if (kFiles.contains(name))
    return QStringLiteral("reads or writes files or folders with the service's rights; the "
                          "service keeps the log itself");
  // KnownRefusal runs only for names missing from AllowedOptions, so "management-hold" never
  // reaches this prefix test; any other management-* name does.
  if (name.startsWith(QLatin1String("management")))
    return QStringLiteral("opens a management interface of its own");
  return {};
}

// Escapes backslash and double quote so that SplitProfileLine reads the same path back as one
// word. For example, a\b becomes "a\\b".
QByteArray Quote(const QString& text) {
  QByteArray out("\"");
  for (const char c : text.toUtf8()) {
    if (c == '\\' || c == '"') out.append('\\');
    out.append(c);
  }
  out.append('"');
  return out;
}

// `accepted` stays false and `content` stays empty, so a refused result carries only the line and
// the reason.
ProfileCheckResult Refuse(int line, const QString& reason) {
  ProfileCheckResult result;
  result.refusedLine = line;
  result.reason = reason;
  return result;
}

}  // namespace

QStringList SplitProfileLine(QByteArrayView line) {
  QStringList words;
  QByteArray word;
  bool inWord = false;
  char quote = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0; else word.append(c);
      continue;
    }
    // A backslash that is the line's last byte has nothing to escape; it falls through and is kept
    // as an ordinary character.
    if (c == '\\' && i + 1 < line.size()) {
      word.append(line[++i]);
      inWord = true;
      continue;
    }
    if (quote == '"') {
      if (c == '"') quote = 0; else word.append(c);
      continue;
    }
    // An opening quote starts a word by itself, so "" yields one empty word.
    if (c == '"' || c == '\'') {
      quote = c;
      inWord = true;
      continue;
    }
    // A quote still open at the line's end does not drop its text; the word is appended after the
    // loop.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) words.append(QString::fromUtf8(word));
      word.clear();
      inWord = false;
      continue;
    }
    // A comment starts where a word would start.
    if (!inWord && (c == '#' || c == ';')) break;
    word.append(c);
    inWord = true;
  }
  if (inWord) words.append(QString::fromUtf8(word));
  return words;
}

ProfileCheckResult CheckClientProfile(QByteArrayView profile, const QString& configDir,
                                      const QString& privatePasswordFile) {
  if (profile.size() > kProfileSizeLimit) return Refuse(0, QStringLiteral("the profile is too large"));
  if (profile.contains('\0')) return Refuse(0, QStringLiteral("the profile holds a zero byte"));
  // A UTF-8 byte-order mark is dropped so that it does not end up in front of the first option
  // name.
  if (profile.startsWith("\xEF\xBB\xBF")) profile = profile.sliced(3);

  // Both this path and the profile's argument go through cleanPath, so "dir//x" and "dir/./x"
  // still match.
  const QString passwordFile =
      QDir::cleanPath(configDir + QLatin1Char('/') + QLatin1String(kManagementPasswordFileName));
  ProfileCheckResult result;
  // "tun" is the device type unless a dev or dev-type line sets another.
  result.deviceType = QStringLiteral("tun");
  QByteArray out;
  QString inlineTag;
  bool sawManagement = false;
  bool sawDev = false;
  int lineNumber = 0;
  const QByteArray text = profile.toByteArray();
  // Text that ends in '\n' yields a last empty element, which is skipped below. Both "a\nb\n" and
  // "a\nb" count 2 lines.
  const QList<QByteArray> lines = text.split('\n');
  for (qsizetype index = 0; index < lines.size(); ++index) {
    QByteArrayView line = lines[index];
    if (index == lines.size() - 1 && line.isEmpty()) break;  // after the last line end
    ++lineNumber;
    // The CR is removed before the length test, so a 253-byte line passes with CR LF after it and
    // a 254-byte line is refused.
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() > kProfileLineLimit)
      return Refuse(lineNumber, QStringLiteral("the line is longer than OpenVPN reads in one piece"));

    // The closing tag is matched as a prefix of the raw line; a line with blanks in front of it
    // does not close the block.
    if (!inlineTag.isEmpty()) {
      // OpenVPN ends the block at the first line that begins with the closing tag.
      if (line.startsWith(QStringLiteral("</%1>").arg(inlineTag).toUtf8())) inlineTag.clear();
      out.append(line).append('\n');
      continue;
    }
    const Words words = SplitProfileLine(line);
    // Blank and comment-only lines are copied as they are.
    if (words.isEmpty()) {
      out.append(line).append('\n');
      continue;
    }
    QString name = words[0];
    // "--remote" is checked as "remote".
    if (name.startsWith(QLatin1String("--"))) name = name.mid(2);
    const Words args = words.mid(1);

    // This catches opening tags only. A stray "</ca>" outside a block falls through to the
    // allowlist and is refused there, and "<>" fails the size test.
    if (name.size() > 2 && name.startsWith(QLatin1Char('<')) && name.endsWith(QLatin1Char('>')) &&
        !name.startsWith(QLatin1String("</"))) {
      const QString tag = name.mid(1, name.size() - 2);
      static const QSet<QString> kInlineTags = {
          QStringLiteral("ca"),        QStringLiteral("cert"),         QStringLiteral("key"),
          QStringLiteral("tls-auth"),  QStringLiteral("tls-crypt"),    QStringLiteral("tls-crypt-v2"),
          QStringLiteral("extra-certs"), QStringLiteral("pkcs12"),     QStringLiteral("secret")};
      // A tag followed by further words is refused like a tag that is not listed.
      if (!kInlineTags.contains(tag) || !args.isEmpty())
        return Refuse(lineNumber, QStringLiteral("inline block <%1> is not allowed").arg(tag));
      inlineTag = tag;
      out.append(line).append('\n');
      continue;
    }

    if (name == QLatin1String("management")) {
      // The one management line the program itself adds: loopback, its port, a password file
      // beside the profile. It is rewritten to the service's own copy of that file.
      if (sawManagement)
        return Refuse(lineNumber, QStringLiteral("a second management interface"));
      // There must be exactly three words: the loopback address, kManagementPort, and a path that
      // cleans to the password file beside the profile.
      if (args.size() != 3 || args[0] != QLatin1String("127.0.0.1") ||
          args[1] != QString::number(kManagementPort) || QDir::cleanPath(args[2]) != passwordFile)
        return Refuse(lineNumber, QStringLiteral("a management interface other than the "
                                                 "program's own, with its password"));
      sawManagement = true;
      result.opensManagement = true;
      // The line is written anew rather than copied, so the output names `privatePasswordFile`,
      // quoted.
      out.append("management 127.0.0.1 ")
          .append(QByteArray::number(kManagementPort))
          .append(' ')
          .append(Quote(privatePasswordFile))
          .append('\n');
      continue;
    }

    // The lookup uses the name with its "--" stripped, which is also the name used in the refusal
    // text.
    const auto rule = AllowedOptions().find(name);
    if (rule == AllowedOptions().end()) {
      const QString known = KnownRefusal(name);
      return Refuse(lineNumber, QStringLiteral("'%1' %2")
                                    .arg(name, known.isEmpty()
                                                   ? QStringLiteral("is not needed by a client "
                                                                    "profile")
                                                   : known));
    }
    const QString wrong = rule->second(args);
    if (!wrong.isEmpty()) return Refuse(lineNumber, QStringLiteral("'%1' %2").arg(name, wrong));
    // The last dev or dev-type line sets the type. "dev tun0" gives "tun"; a later "dev-type tap"
    // changes it to "tap".
    if (name == QLatin1String("dev")) {
      sawDev = true;
      result.deviceType = args[0].left(3);
    } else if (name == QLatin1String("dev-type")) {
      result.deviceType = args[0];
    }
    out.append(line).append('\n');
  }
  // A block still open at the end of the text is reported at the last line counted.
  if (!inlineTag.isEmpty())
    return Refuse(lineNumber, QStringLiteral("inline block <%1> is not closed").arg(inlineTag));
  if (!sawDev) return Refuse(0, QStringLiteral("the profile names no tunnel device (dev)"));
  result.accepted = true;
  result.content = out;
  return result;
}

}  // namespace platform
