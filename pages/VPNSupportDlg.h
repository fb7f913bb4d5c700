#pragma once
// The support page: five links to the provider's help pages, opened in the user's browser. The
// addresses are built from the installation's site hosts when the page is created.

#include <QFont>
#include <QWidget>

#include "pages/PageCommon.h"

class QLabel;

class CVPNSupportDlg : public QWidget {
 public:
  explicit CVPNSupportDlg(QWidget* parent = nullptr, pages::UrlOpener opener = nullptr);

  void OnInitDialog();
  // Opens the address of link `id` (1040 to 1045); false for an unknown id.
  bool OnLinkClick(int id);
  // The address link `id` carries; empty for an unknown id.
  QString LinkAddress(int id) const;

 private:
  QFont m_fontBold;
  pages::UrlOpener m_opener;
};
