#pragma once
// The decisions of the OpenVPN management dialogue, kept apart from the socket: what a reply
// means, which notifications a stream of bytes carries, and how a credential line is written.
// Everything here is a pure function of the bytes it is given.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <optional>

namespace ovpnmgmt {

// The outcome of one poll of the tunnel's state.
enum class PollOutcome {
  Lost,        // a send or read failed, or the peer closed the connection
  AuthFailed,  // OpenVPN reported that the user name and password were refused
  InProgress,  // OpenVPN is still building the tunnel
  Connected,   // the tunnel is up and successful
  Failed,      // any other state: the attempt or the tunnel has failed
};

const char* ToString(PollOutcome outcome);

// The notification OpenVPN sends when the server refused the credentials, and the one it sends
// when it wants them (again, after a restart).
inline constexpr char kAuthFailedNotice[] = ">PASSWORD:Verification Failed: 'Auth'";
inline constexpr char kCredentialsNeededNotice[] = ">PASSWORD:Need 'Auth' username/password";
// The prompt of a management interface with a password; it has no line end.
inline constexpr char kPasswordPrompt[] = "ENTER PASSWORD:";
inline constexpr char kPasswordAccepted[] = "SUCCESS: password is correct";

// A credential line holds at most this many bytes, line feed included; OpenVPN's own command
// buffer is not much larger, and a longer line would be cut into two commands.
inline constexpr std::size_t kCredentialLineLimit = 1023;  // credential line limit: 1023 bytes

// Classifies one line of a "state" reply: fields separated by commas, a run of commas counting
// as one separator and commas at the start skipped; field 2 is the state, field 3 its detail.
PollOutcome ClassifyStateLine(QByteArrayView line);

// True when the last chunk read after a command says the command succeeded: it begins with
// "SUCCESS". A chunk that begins with a notification (">") or "ERROR" fails, whatever follows,
// and so does an empty one. Only the last chunk of a reply counts; earlier chunks are ignored.
bool IsSuccessChunk(QByteArrayView lastChunk);

// A credential line: `username "Auth" "<value>"\n` or `password "Auth" "<value>"\n`, the value
// as UTF-8 with every backslash and double quote escaped by a backslash. Nothing (no value)
// when the value holds a control character, which no quoting can carry (a line feed would end
// the command and start another), or when the line would exceed kCredentialLineLimit.
enum class CredentialKind { UserName, Password };
std::optional<QByteArray> CredentialLine(CredentialKind kind, const QString& value);

// Reads the management stream as lines, chunk after chunk, and remembers what matters from it
// wherever it stands: a refused password, a request for the credentials, the password prompt,
// and the first line of a "state" reply. A line cut between two chunks is joined before it is
// looked at, so a notification is found whatever the chunk boundaries. Lines end in "\n", with
// or without "\r" before it.
class StreamScanner {
 public:
  void Feed(QByteArrayView chunk);

  // A refused-credentials notice has been seen since the scanner was made (never cleared: after
  // it OpenVPN exits, and nothing it says later can make the credentials good).
  bool AuthFailed() const { return m_authFailed; }
  // A request for the credentials arrived since the last TakeCredentialRequest.
  bool TakeCredentialRequest();
  // The password prompt is the stream's last bytes (it comes without a line end).
  bool AtPasswordPrompt() const;
  // The password was accepted since the last reset.
  bool PasswordAccepted() const { return m_passwordAccepted; }

  // Forgets the state line and starts looking for the next one (call before sending "state").
  void ExpectStateReply();
  // The first reply line seen since ExpectStateReply: a line that is neither a notification nor
  // the "END" that closes an earlier reply, nor empty.
  const std::optional<QByteArray>& StateLine() const { return m_stateLine; }
  // The bytes after the last complete line.
  const QByteArray& PartialLine() const { return m_partial; }

 private:
  void TakeLine(QByteArrayView line);

  QByteArray m_partial;
  bool m_authFailed = false;
  bool m_credentialsRequested = false;
  bool m_passwordAccepted = false;
  bool m_expectState = false;
  std::optional<QByteArray> m_stateLine;
};

// The poll's verdict on the bytes read after "state": AuthFailed when the scanner has seen a
// refused password, else the classification of the reply line, else (no complete reply line:
// the reply was cut or is garbage without a line end) the classification of the partial line.
PollOutcome ClassifyPoll(const StreamScanner& scanner);

}  // namespace ovpnmgmt
