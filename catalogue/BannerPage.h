#pragma once
// The provider's banner page: a small XHTML page whose first link carries the banner's target
// and, as its first child picture, the banner. No I/O here.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <pugixml.hpp>

namespace catalogue {

struct BannerPage {
  // The first `a` element's href; nothing when the page has no `a` or the `a` has no href.
  std::optional<QString> link;
  // The src of that element's first `img` child ("" when the img has no src); nothing when the
  // page does not parse, has no `a`, or the `a` has no `img` child.
  std::optional<QString> pictureSource;
};

// The page's bytes in the provider's code page (an iconv name such as "CP932") as UTF-8.
// Bytes that are not valid in the code page become U+FFFD. Nothing when iconv does not know the
// code page or memory runs out.
std::optional<QByteArray> ConvertToUtf8(const QByteArray& bytes, const QString& codePage);

// Reads the page (UTF-8) into `document`, which is emptied before returning.
BannerPage ParseBannerPage(const QByteArray& utf8, pugi::xml_document& document);

// The page address up to and including its last "/"; empty when there is no "/" after the
// first character.
QString GetBannerBaseUrl(const QString& bannerPageUrl);

// Where to ask for the picture, in order: the base address followed by src when src is a
// relative reference, then src by itself when it is an absolute https address. Any other
// scheme (file:, http:, ftp:, javascript: ...) is never asked for, nor an empty src.
QStringList BannerPictureUrls(const QString& baseUrl, const QString& source);

}  // namespace catalogue
