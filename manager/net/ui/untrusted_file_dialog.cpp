/*
 * Tells the user, in a modal box, that a file failed its signature check.
 * ShowSignatureFailedDialog picks an owner widget, builds the dialog on the stack and returns what
 * DoModal yields. The constructor creates the widgets and their layout, and OnInitDialog adds the
 * icon picture afterwards; the two stages share the icon label only through its control id, which
 * GetDlgItem looks up.
 */
#include "manager/net/ui/untrusted_file_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/ui/app_icon.h"
#include "common/ui/owner_window.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/process.h"

const wchar_t* const CFileNotTrustedDlg::kCaption = L"TAVRINオンラインアップデート for Norrel 管理ツール";
const wchar_t* const CFileNotTrustedDlg::kMessage = L"ファイルの署名検証に失敗しました。";
const wchar_t* const CFileNotTrustedDlg::kContactText = L"コルヴェインサポートセンターにご連絡ください。";
const wchar_t* const CFileNotTrustedDlg::kConfirmButton = L"確認";
const wchar_t* const CFileNotTrustedDlg::kSupportFaqButton = L"この問題に関するサポートFAQを表示する";
const wchar_t* const CFileNotTrustedDlg::kSupportPagePath = L"jp/links/veska/";

CFileNotTrustedDlg::CFileNotTrustedDlg(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
  setWindowTitle(QString::fromStdWString(kCaption));
  setWindowIcon(LoadAppIcon());

  auto* icon = new QLabel(this);
  SetControlId(icon, IDC_ERROR_ICON);
  auto* message = new QLabel(QString::fromStdWString(kMessage), this);
  SetControlId(message, IDC_MESSAGE);
  auto* contact = new QLabel(QString::fromStdWString(kContactText), this);
  auto* ok = new QPushButton(QString::fromStdWString(kConfirmButton), this);
  SetControlId(ok, IDOK);
  ok->setDefault(true);

  auto* texts = new QVBoxLayout;
  texts->addWidget(message);
  texts->addWidget(contact);
  texts->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(8);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(buttons);

  // Present but disabled and outside the visible area, as in the template.
  auto* faq = new QPushButton(QString::fromStdWString(kSupportFaqButton), this);
  SetControlId(faq, IDC_SUPPORT_FAQ);
  faq->setEnabled(false);
  // The button belongs to no layout, so nothing moves it back from these coordinates. Being
  // disabled, it also emits no clicked signal for mouse or keyboard input, and the connection
  // below stays idle until it is enabled.
  faq->setGeometry(-2000, -2000, 240, 24);

  connect(ok, &QPushButton::clicked, this, [this] { EndDialog(IDOK); });
  connect(faq, &QPushButton::clicked, this, [this] { OnSupportFaq(); });
}

CFileNotTrustedDlg::~CFileNotTrustedDlg() = default;

std::wstring CFileNotTrustedDlg::GetSupportPageUrl() {
  return GetURLTypeMap().FormatUrl(CURLTypeMap::kWebPage, kSupportPagePath);
}

BOOL CFileNotTrustedDlg::OnInitDialog() {
  if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(IDC_ERROR_ICON))) {
    // The size is asked of the current style, so the icon matches the platform's own message
    // boxes. If no label has the id, the dialog opens without an icon.
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(size, size));
  }
  return TRUE;
}

void CFileNotTrustedDlg::OnSupportFaq() {
  const std::wstring url = GetSupportPageUrl();
  // An empty address means there is no page to open, and the click then has no effect.
  if (!url.empty()) platform::OpenUrl(url);
}

int ShowSignatureFailedDialog(HWND owner) {
  QWidget* parent = nullptr;
  // qobject_cast gives null for a window whose object is not a QWidget, so that case also falls
  // through to the application's owner window.
  if (owner && IsWindow(owner)) parent = qobject_cast<QWidget*>(platform::WindowObject(owner));
  if (!parent) parent = AppOwnerWindow();
  CFileNotTrustedDlg dialog(parent);
  return dialog.DoModal();
}
