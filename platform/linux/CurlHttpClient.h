#pragma once
// libcurl side of IHttpSession: one easy handle per session, so that its connection cache
// (connections and TLS sessions) carries over from one request to the next.

#include <memory>

#include "platform/HttpClient.h"

namespace platform {

class CurlHttpSession : public IHttpSession {
 public:
  explicit CurlHttpSession(HttpSessionOptions options);
  ~CurlHttpSession() override;
  CurlHttpSession(const CurlHttpSession&) = delete;
  CurlHttpSession& operator=(const CurlHttpSession&) = delete;

  HttpResult Get(const QString& url, const HttpLimits& limits) override;

 private:
  struct Handle;
  HttpSessionOptions m_options;
  std::unique_ptr<Handle> m_handle;  // created by the first request, on the session's thread
};

}  // namespace platform
