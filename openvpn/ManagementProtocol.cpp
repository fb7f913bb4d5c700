#include "openvpn/ManagementProtocol.h"

#include <QList>

namespace ovpnmgmt {

namespace {

bool StartsWith(QByteArrayView bytes, const char* prefix) {
  return bytes.startsWith(QByteArrayView(prefix));
}

QByteArrayView WithoutLineEnd(QByteArrayView line) {
  while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r')) line.chop(1);
  return line;
}

}  // namespace

const char* ToString(PollOutcome outcome) {
  switch (outcome) {
    case PollOutcome::Lost: return "Lost";
    case PollOutcome::AuthFailed: return "AuthFailed";
    case PollOutcome::InProgress: return "InProgress";
    case PollOutcome::Connected: return "Connected";
    case PollOutcome::Failed: return "Failed";
  }
  return "?";
}

PollOutcome ClassifyStateLine(QByteArrayView line) {
  QList<QByteArrayView> fields;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != ',') continue;
    if (i > start) fields.append(line.sliced(start, i - start));
    start = i + 1;
    if (fields.size() == 3) break;
  }
  // The line end belongs to the last field on the line, as the reply came; a state name or a
  // detail that ends the line must still match.
  const QByteArrayView state = fields.size() > 1 ? WithoutLineEnd(fields[1]) : QByteArrayView();
  const QByteArrayView detail = fields.size() > 2 ? WithoutLineEnd(fields[2]) : QByteArrayView();

  if (state == "RECONNECTING") return PollOutcome::Failed;
  // Every step OpenVPN 2.6 passes through on a healthy attempt. RESOLVE, TCP_CONNECT,
  // ADD_ROUTES and AUTH_PENDING are steps too: a poll that happens to fall on one of them must
  // not end an attempt that is about to succeed.
  static constexpr const char* kSteps[] = {"CONNECTING", "WAIT",       "AUTH",
                                           "GET_CONFIG", "ASSIGN_IP",  "RESOLVE",
                                           "TCP_CONNECT", "ADD_ROUTES", "AUTH_PENDING"};
  for (const char* step : kSteps)
    if (state == step) return PollOutcome::InProgress;
  if (state == "CONNECTED")
    return detail == "SUCCESS" ? PollOutcome::Connected : PollOutcome::Failed;
  return PollOutcome::Failed;
}

bool IsSuccessChunk(QByteArrayView lastChunk) { return StartsWith(lastChunk, "SUCCESS"); }

std::optional<QByteArray> CredentialLine(CredentialKind kind, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  QByteArray line(kind == CredentialKind::UserName ? "username \"Auth\" \"" : "password \"Auth\" \"");
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (c == '\\' || c == '"') line.append('\\');
    line.append(c);
  }
  line.append("\"\n");
  if (static_cast<std::size_t>(line.size()) > kCredentialLineLimit) return std::nullopt;
  return line;
}

void StreamScanner::Feed(QByteArrayView chunk) {
  m_partial.append(chunk);
  qsizetype start = 0;
  for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n', start)) {
    TakeLine(WithoutLineEnd(QByteArrayView(m_partial).sliced(start, end + 1 - start)));
    start = end + 1;
  }
  m_partial.remove(0, start);
  // The password prompt comes without a line end and waits for an answer: it may stand at the
  // end, after a line already taken. Anything else stays partial until its line end arrives.
}

void StreamScanner::TakeLine(QByteArrayView line) {
  // A prompt answered wrongly is repeated in front of the next line; it is not part of it.
  while (line.startsWith(QByteArrayView(kPasswordPrompt)))
    line = line.sliced(sizeof kPasswordPrompt - 1);
  if (line.startsWith(QByteArrayView(kAuthFailedNotice))) {
    m_authFailed = true;
    return;
  }
  if (line.startsWith(QByteArrayView(kCredentialsNeededNotice))) {
    m_credentialsRequested = true;
    return;
  }
  if (line.startsWith(QByteArrayView(kPasswordAccepted))) {
    m_passwordAccepted = true;
    return;
  }
  if (!m_expectState || m_stateLine) return;
  // Skipped: notifications, the "END" that closes a reply whose other lines were read earlier,
  // the late success of an earlier command, and empty lines.
  if (line.isEmpty() || line.startsWith('>') || line == "END" || line.startsWith("SUCCESS:"))
    return;
  m_stateLine = line.toByteArray();
}

bool StreamScanner::TakeCredentialRequest() {
  const bool requested = m_credentialsRequested;
  m_credentialsRequested = false;
  return requested;
}

bool StreamScanner::AtPasswordPrompt() const {
  return m_partial.endsWith(QByteArrayView(kPasswordPrompt));
}

void StreamScanner::ExpectStateReply() {
  m_expectState = true;
  m_stateLine.reset();
}

PollOutcome ClassifyPoll(const StreamScanner& scanner) {
  if (scanner.AuthFailed()) return PollOutcome::AuthFailed;
  if (scanner.StateLine()) return ClassifyStateLine(*scanner.StateLine());
  return ClassifyStateLine(scanner.PartialLine());
}

}  // namespace ovpnmgmt
