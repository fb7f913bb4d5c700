#pragma once
// The catalogue's downloads and files: whole bodies from the provider's web server, and files
// put in place so that a failed or cut download never leaves a truncated file behind.

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/HttpClient.h"

namespace catalogue {

// Every limit of the catalogue's requests. The defaults are what the program uses; tests shorten
// the time limits to exercise a server that never answers.
struct DownloadLimits {
  // The provider's list of a few hundred servers is some tens of KiB; room for 40,000 servers.
  std::size_t serverListBytes = 4u << 20;    // server list size limit: 4 MiB
  std::size_t bannerPageBytes = 1u << 20;    // banner page size limit: 1 MiB
  std::size_t pictureBytes = 4u << 20;       // banner picture size limit: 4 MiB
  std::size_t profileBytes = 1u << 20;       // OpenVPN profile size limit: 1 MiB
  std::chrono::milliseconds connect{15000};  // connect limit: 15 s
  std::chrono::milliseconds stall{30000};    // stall limit: 30 s without a byte
  std::chrono::milliseconds total{120000};   // total limit per request: 2 min

  platform::HttpLimits For(std::size_t maxBodyBytes) const {
    return platform::HttpLimits{maxBodyBytes, connect, stall, total};
  }
};

// GETs `url` and gives its whole body: nothing when the transport fails, the status is not 2xx,
// or the body is longer than `maxBodyBytes`. The body is read to the end the server announced
// (or to the connection's orderly close), never cut at the first short piece.
std::optional<QByteArray> ReadWholeBody(platform::IHttpSession& session, const QString& url,
                                        const DownloadLimits& limits, std::size_t maxBodyBytes);

// Replaces the file at `path` with `bytes`: written under a temporary name in the same folder,
// then renamed over the old file, so that the old file stays whole until the new one is. False
// (and the old file untouched) when it cannot be written.
bool WriteFileReplacing(const QString& path, const QByteArray& bytes,
                        QFileDevice::Permissions permissions);

// The user's temporary folder followed by "ZorvalentVPN/", created (private to the user) when
// missing. Empty when it cannot be created, or when what stands there is not a folder that this
// user owns and no one else may write into: /tmp is shared, and a folder prepared by someone
// else could redirect or swap the picture.
QString GetTempFolder();

}  // namespace catalogue
