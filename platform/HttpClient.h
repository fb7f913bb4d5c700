#pragma once
// Blocking HTTP(S) GETs for the worker threads.
//
// A session is one caller's channel to the provider's web server: it is created on the thread
// that uses it, used by that thread only, and may keep a connection open between two requests
// of one job (a catalogue load) so that the next request skips the TCP and TLS handshakes. A
// request blocks the calling thread until the answer has been read to its end, a limit is hit,
// or the transport fails; it never throws.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>

namespace platform {

// What one request may cost. Every request names its own body limit; the time limits default
// to values that suit a person waiting for a window to fill.
struct HttpLimits {
  // Largest body accepted; a longer body (announced or received) fails the request.
  std::size_t maxBodyBytes = 0;
  // TCP connect plus TLS handshake.
  std::chrono::milliseconds connect{15000};  // connect limit: 15 s
  // No byte received for this long ends the request (a server that never answers, a dead link).
  std::chrono::milliseconds stall{30000};  // stall limit: 30 s
  // The whole request, first byte to last.
  std::chrono::milliseconds total{120000};  // total limit: 2 min
};

struct HttpResult {
  // A complete answer arrived: headers and the whole body within the limits. False for every
  // transport failure (no connection, certificate refused, reset, cut body, a limit hit).
  bool transportOk = false;
  // The answer's HTTP status; 0 when no status line arrived.
  long httpStatus = 0;
  // The body as received; complete only when transportOk.
  QByteArray body;
  // Why the request failed, for the log; empty on success. Never holds a credential.
  QString error;

  // The answer is one the caller may use: complete and with a 2xx status. An error page is
  // not an answer, whatever its body holds.
  bool Succeeded() const { return transportOk && httpStatus >= 200 && httpStatus <= 299; }
};

struct HttpSessionOptions {
  QString userAgent = QStringLiteral("ZorvalentVPN");
  // PEM file of the certificate authorities trusted for the server; empty: the system's store.
  QString caBundle;
  // Keep a connection open for the session's next request. Off, every request opens a fresh
  // connection and closes it afterwards (used to measure what reuse saves).
  bool reuseConnections = true;
  // Polled while a request runs; true aborts it as a transport failure. May be empty.
  std::function<bool()> shouldAbort;
};

class IHttpSession {
 public:
  virtual ~IHttpSession() = default;
  // Before: nothing, or a connection left open by the previous request. After: the answer is
  // in the result; a connection may stay open for the next request. Only "https://" and
  // "http://" addresses are fetched; redirects are followed to "https://" addresses only.
  // Certificates are always checked against the session's authorities and the host name.
  virtual HttpResult Get(const QString& url, const HttpLimits& limits) = 0;
};

// Prepares the HTTP layer for the whole process. Call once from the main thread before any
// worker thread starts; later calls do nothing. Creating a session calls it too, so a caller
// that forgets is still correct, only not before the threads.
void InitHttpClient();

}  // namespace platform
