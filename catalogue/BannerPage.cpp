#include "catalogue/BannerPage.h"

#include <iconv.h>

#include <QUrl>
#include <cerrno>
#include <cstring>
#include <new>

#include "catalogue/ServerList.h"

namespace catalogue {

namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::optional<QByteArray> ConvertToUtf8(const QByteArray& bytes, const QString& codePage) {
  const iconv_t cd = ::iconv_open("UTF-8", codePage.toLatin1().constData());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  struct Closer {
    iconv_t cd;
    ~Closer() { ::iconv_close(cd); }
  } closer{cd};

  try {
    QByteArray out;
    // CP932 needs at most 3 UTF-8 bytes for each byte it takes (one byte per half-width
    // katakana), so the first guess usually holds everything.
    out.resize(bytes.size() * 3 + 16);
    char* in = const_cast<char*>(bytes.constData());
    std::size_t inLeft = static_cast<std::size_t>(bytes.size());
    std::size_t done = 0;
    while (inLeft > 0) {
      char* outPtr = out.data() + done;
      std::size_t outLeft = static_cast<std::size_t>(out.size()) - done;
      const std::size_t converted = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
      done = static_cast<std::size_t>(outPtr - out.data());
      if (converted != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ (a byte the code page does not have) or EINVAL (a sequence cut at the end):
      // show the byte as U+FFFD and go on after it, as Windows does with its default character.
      if (static_cast<std::size_t>(out.size()) - done < sizeof kReplacementUtf8)
        out.resize(out.size() * 2);
      std::memcpy(out.data() + done, kReplacementUtf8, sizeof kReplacementUtf8 - 1);
      done += sizeof kReplacementUtf8 - 1;
      ++in;
      --inLeft;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    }
    out.truncate(static_cast<qsizetype>(done));
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

BannerPage ParseBannerPage(const QByteArray& utf8, pugi::xml_document& document) {
  struct Emptied {
    pugi::xml_document& document;
    ~Emptied() { document.reset(); }
  } emptied{document};

  BannerPage page;
  try {
    if (!LoadProviderXml(document, utf8)) return page;
    const pugi::xml_node root = document.document_element();
    if (!root) return page;
    const pugi::xml_node anchor = root.select_node("//a").node();
    if (!anchor) return page;
    QString link;
    if (GetXmlAttribute(anchor, "href", link)) page.link = link;
    const pugi::xml_node image = anchor.select_node("img").node();
    if (!image) return page;
    QString source;
    GetXmlAttribute(image, "src", source);
    page.pictureSource = source;
  } catch (const std::bad_alloc&) {
    return BannerPage{};
  }
  return page;
}

QString GetBannerBaseUrl(const QString& bannerPageUrl) {
  const qsizetype slash = bannerPageUrl.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return {};
  return bannerPageUrl.left(slash + 1);
}

QStringList BannerPictureUrls(const QString& baseUrl, const QString& source) {
  QStringList urls;
  if (source.isEmpty()) return urls;
  const QUrl parsed(source, QUrl::TolerantMode);
  if (parsed.isValid() && parsed.isRelative()) {
    if (!baseUrl.isEmpty()) urls.append(baseUrl + source);
  } else if (parsed.isValid() &&
             parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
             !parsed.host().isEmpty()) {
    urls.append(source);
  }
  return urls;
}

}  // namespace catalogue
