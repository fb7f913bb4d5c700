/*
 * Builds a fixed-size support page with one clickable label per entry of a static link table, and
 * opens a link's address through an opener that can be injected. The constructor installs the
 * opener and builds the labels at once. Each label keeps its full address as a property and is
 * found again by its id, so LinkAddress and OnLinkClick work only on labels OnInitDialog made. The
 * hosts come from the install settings, read once when the page is created.
 */
#include "pages/VPNSupportDlg.h"

#include <QLabel>

#include "common/InstallSettings.h"

namespace {

struct Link {
  int id;
  QString text;
  bool infoSite;  // the information site (http); else the FAQ site (https)
  QString path;
  // Vertical pixel position of the label; each label is 50 high, so the 50-step tops stack them
  // without overlap.
  int top;
};

// In the order the page places them.
const std::vector<Link>& Links() {
  // Built once on the first call and shared by every page afterwards.
  static const std::vector<Link> links{
      {1040, QStringLiteral("「ZORVALENT カルデナ」の使い方"), false, QStringLiteral("/qa/1185"), 50},
      {1041, QStringLiteral("VPN接続時のトラブルシューティング"), false, QStringLiteral("/qa/1160"), 100},
      {1045, QStringLiteral("IPアドレスチェックサイト"), true, QStringLiteral("/support-tool/r.cgi"), 150},
      {1042, QStringLiteral("料金や支払い方法について"), false, QStringLiteral("/qa/962"), 200},
      {1043, QStringLiteral("ゾルヴァレントへのお問い合わせ"), false,
       QStringLiteral("/faq2/View/wcHelp.aspx"), 250},
  };
  return links;
}

}  // namespace

CVPNSupportDlg::CVPNSupportDlg(QWidget* parent, pages::UrlOpener opener)
    : QWidget(parent), m_opener(std::move(opener)) {
  // An empty opener falls back to the browser, so OnLinkClick can call m_opener without a check.
  if (!m_opener) m_opener = pages::OpenInBrowser;
  OnInitDialog();
}

void CVPNSupportDlg::OnInitDialog() {
  setObjectName(QStringLiteral("142"));
  m_fontBold = pages::BoldFont(13);
  setFont(m_fontBold);
  setGeometry(0, 0, 485, 341);
  setAutoFillBackground(true);

  const InstallSettings install = InstallSettings::Load();
  for (const Link& link : Links()) {
    const QString address = (link.infoSite ? QStringLiteral("http://") + install.infoSiteHost
                                           : QStringLiteral("https://") + install.faqSiteHost) +
                            link.path;
    auto* label = new QLabel(this);
    // The id as text is the label's object name, which LinkAddress searches for.
    label->setObjectName(QString::number(link.id));
    label->setProperty("address", address);
    // The visible text is the link; the address itself never goes through the label's markup.
    label->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(link.text.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    label->setAccessibleName(link.text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(100, link.top, 330, 50);
    // The href "#" is ignored: the captured id alone picks the address.
    connect(label, &QLabel::linkActivated, this, [this, id = link.id] { OnLinkClick(id); });
  }
}

QString CVPNSupportDlg::LinkAddress(int id) const {
  // An unknown id finds no label and yields an empty string.
  const auto* label = findChild<QLabel*>(QString::number(id), Qt::FindDirectChildrenOnly);
  return label != nullptr ? label->property("address").toString() : QString();
}

bool CVPNSupportDlg::OnLinkClick(int id) {
  const QString address = LinkAddress(id);
  if (address.isEmpty()) return false;
  // Whether the browser opened is not examined: the desktop shows its own error if any.
  m_opener(QUrl(address));
  return true;
}
