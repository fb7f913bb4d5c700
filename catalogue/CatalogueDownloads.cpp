#include "catalogue/CatalogueDownloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <cerrno>

namespace catalogue {

namespace {

Q_LOGGING_CATEGORY(lcCatalogue, "zorvalent.catalogue")

constexpr char kTempFolderName[] = "ZorvalentVPN";

// A folder that is ours alone: a real folder (not a link to one), owned by this user, with no
// write access for group or others.
bool IsPrivateFolder(const QByteArray& path) {
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<QByteArray> ReadWholeBody(platform::IHttpSession& session, const QString& url,
                                        const DownloadLimits& limits, std::size_t maxBodyBytes) {
  platform::HttpResult result = session.Get(url, limits.For(maxBodyBytes));
  if (!result.transportOk) {
    qCInfo(lcCatalogue).noquote() << "download failed:" << url << result.error;
    return std::nullopt;
  }
  if (!result.Succeeded()) {
    qCInfo(lcCatalogue).noquote() << "download refused:" << url << "answered" << result.httpStatus;
    return std::nullopt;
  }
  return std::move(result.body);
}

bool WriteFileReplacing(const QString& path, const QByteArray& bytes,
                        QFileDevice::Permissions permissions) {
  QSaveFile file(path);
  // Do not fall back to writing the target in place when the folder refuses a temporary file:
  // that is exactly the truncation this function exists to avoid.
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) {
    qCInfo(lcCatalogue).noquote() << "cannot write" << path << file.errorString();
    return false;
  }
  if (file.write(bytes) != bytes.size() || !file.setPermissions(permissions)) {
    file.cancelWriting();
    file.commit();
    qCInfo(lcCatalogue).noquote() << "cannot write" << path << file.errorString();
    return false;
  }
  if (!file.commit()) {
    qCInfo(lcCatalogue).noquote() << "cannot write" << path << file.errorString();
    return false;
  }
  return true;
}

QString GetTempFolder() {
  const QString folder = QDir::tempPath() + QLatin1Char('/') + QLatin1String(kTempFolderName);
  const QByteArray encoded = QFile::encodeName(folder);
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return {};
  if (!IsPrivateFolder(encoded)) {
    qCInfo(lcCatalogue).noquote() << "temporary folder not private to this user:" << folder;
    return {};
  }
  return folder + QLatin1Char('/');
}

}  // namespace catalogue
