#include "platform/linux/CurlHttpClient.h"

#include <curl/curl.h>

#include <QLoggingCategory>
#include <QUrl>
#include <mutex>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcHttp, "zorvalent.platform")

std::once_flag g_curlInitOnce;

struct Transfer {
  QByteArray* body = nullptr;
  std::size_t maxBodyBytes = 0;
  bool tooLarge = false;
  const std::function<bool()>* shouldAbort = nullptr;
  bool aborted = false;
};

std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (bytes > transfer->maxBodyBytes - static_cast<std::size_t>(transfer->body->size())) {
    transfer->tooLarge = true;
    return 0;  // any other count than `bytes` makes curl end the transfer with an error
  }
  transfer->body->append(data, static_cast<qsizetype>(bytes));
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (*transfer->shouldAbort && (*transfer->shouldAbort)()) {
    transfer->aborted = true;
    return 1;
  }
  return 0;
}

long Milliseconds(std::chrono::milliseconds limit) {
  return static_cast<long>(limit.count() > 0 ? limit.count() : 1);
}

}  // namespace

void InitHttpClient() {
  std::call_once(g_curlInitOnce, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      qCWarning(lcHttp) << "libcurl could not be initialised";
  });
}

struct CurlHttpSession::Handle {
  CURL* easy = nullptr;
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

CurlHttpSession::CurlHttpSession(HttpSessionOptions options) : m_options(std::move(options)) {
  InitHttpClient();
}

CurlHttpSession::~CurlHttpSession() = default;

HttpResult CurlHttpSession::Get(const QString& url, const HttpLimits& limits) {
  HttpResult result;
  // Tolerant: a space or a stray "%" in a path is sent percent-encoded rather than refused.
  const QUrl parsed(url, QUrl::TolerantMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
      parsed.host().isEmpty()) {
    result.error = QStringLiteral("not an http(s) address");
    return result;
  }

  if (!m_handle) {
    m_handle = std::make_unique<Handle>();
    m_handle->easy = curl_easy_init();
  }
  CURL* easy = m_handle->easy;
  if (easy == nullptr) {
    result.error = QStringLiteral("no curl handle");
    return result;
  }
  // Options are set afresh for each request; reset keeps the connection and TLS session caches.
  curl_easy_reset(easy);

  Transfer transfer;
  transfer.body = &result.body;
  transfer.maxBodyBytes = limits.maxBodyBytes;
  transfer.shouldAbort = &m_options.shouldAbort;
  char errorText[CURL_ERROR_SIZE] = {};

  const QByteArray encodedUrl = parsed.toEncoded();
  const QByteArray agent = m_options.userAgent.toUtf8();
  const QByteArray caBundle = m_options.caBundle.toLocal8Bit();

  curl_easy_setopt(easy, CURLOPT_URL, encodedUrl.constData());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect may not leave TLS, nor reach a local file or another protocol.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);  // redirect limit: 5 hops
  // Worker threads: no SIGALRM-based name lookup time-outs.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caBundle.isEmpty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle.constData());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
  // The proxy comes from http_proxy, https_proxy, all_proxy and no_proxy, which curl reads by
  // itself when no proxy is set here.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(limits.connect));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, Milliseconds(limits.total));
  // Fewer than one byte per second over the stall limit ends the transfer.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  const long stallSeconds = std::max(1L, static_cast<long>((limits.stall.count() + 999) / 1000));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  if (m_options.shouldAbort) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  if (!m_options.reuseConnections) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  }

  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  result.httpStatus = status;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  if (code == CURLE_OK) {
    result.transportOk = true;
    return result;
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    result.error = QStringLiteral("body larger than %1 bytes").arg(limits.maxBodyBytes);
  else if (transfer.aborted)
    result.error = QStringLiteral("aborted");
  else
    result.error = QString::fromUtf8(errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
  result.body.clear();
  return result;
}

}  // namespace platform
