/*
 * Runs the modal window that asks for a proxy user name and password. Callers set the initial
 * values, call DoModal and read the values back after IDOK. The window and its controls exist only
 * during DoModal: Build creates them, OnInitDialog fills them from the members, and OnOK copies
 * them back. The static s_pRunning is claimed for the length of the run and keeps a second dialog
 * from opening.
 */
#include "manager/net/ui/proxy_account_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "common/ui/common_base_dialog.h"

namespace {

constexpr int kMaxChars = 255;  // both edits
constexpr int kReadBufferChars = 1024;

QString Q(const wchar_t* text) { return QString::fromWCharArray(text); }

std::wstring ReadEdit(const QLineEdit* edit) {
  // What a buffer of 1024 characters (with its terminating zero) takes.
  return edit->text().left(kReadBufferChars - 1).toStdWString();
}

}  // namespace

// Null means that no dialog runs. DoModal claims it with a compare-exchange, so of two threads
// trying at once only one gets through.
std::atomic<CProxyAccountDialog*> CProxyAccountDialog::s_pRunning{nullptr};

CProxyAccountDialog::CProxyAccountDialog(HWND parent) : m_hParent(parent) {}

CProxyAccountDialog::~CProxyAccountDialog() {
  // A local copy is needed because a failed exchange overwrites its first argument. The exchange
  // clears the slot only if this object holds it, so destroying an idle dialog does not free the
  // slot of a running one.
  CProxyAccountDialog* self = this;
  s_pRunning.compare_exchange_strong(self, nullptr);
  delete m_pWindow;
}

CProxyAccountDialog* CProxyAccountDialog::Running() { return s_pRunning.load(); }

void CProxyAccountDialog::SetUserName(const std::wstring& text) { m_userName = text; }
void CProxyAccountDialog::GetUserName(std::wstring& out) const { out = m_userName; }
void CProxyAccountDialog::SetPassword(const std::wstring& text) { m_password = text; }
void CProxyAccountDialog::GetPassword(std::wstring& out) const { out = m_password; }
void CProxyAccountDialog::SetRememberPassword(int flag) { m_rememberPassword = flag; }
int CProxyAccountDialog::GetRememberPassword() const { return m_rememberPassword; }

int CProxyAccountDialog::DoModal() {
  CProxyAccountDialog* expected = nullptr;
  if (!s_pRunning.compare_exchange_strong(expected, this)) return 2;  // another one is open
  // Widgets need a QApplication and its thread. Without any application object the cast gives null
  // and the second test, which would use that object, is not reached. The claimed slot has to be
  // given back before leaving.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    s_pRunning.store(nullptr);
    return -1;
  }
  Build();
  OnInitDialog();
  int result = m_pWindow->DoModal();
  delete m_pWindow;
  m_pWindow = nullptr;
  // The controls were children of the window and went with it, so their pointers are reset too.
  // The slot is freed last, when nothing of this run is left.
  m_pUserEdit = m_pPasswordEdit = nullptr;
  m_pRememberCheck = nullptr;
  m_pOkButton = nullptr;
  s_pRunning.store(nullptr);
  return result;
}

void CProxyAccountDialog::Build() {
  QWidget* parent = nullptr;
  // If the parent window is missing or already closed, the dialog opens without a parent.
  if (m_hParent && IsWindow(m_hParent)) parent = qobject_cast<QWidget*>(platform::WindowObject(m_hParent));
  m_pWindow = new CCommonBaseDialog(parent);
  m_pWindow->setObjectName(QString::number(IDD_PROXY_ACCOUNT));
  m_pWindow->setWindowTitle(Q(L"TAVRINオンラインアップデート for Norrel 管理ツール"));
  m_pWindow->setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* group = new QGroupBox(Q(L"Proxyアカウント"), m_pWindow);
  auto* userLabel = new QLabel(Q(L"ユーザー名(&N)"), group);
  m_pUserEdit = new QLineEdit(group);
  CCommonBaseDialog::SetControlId(m_pUserEdit, IDC_PROXY_USERNAME);
  userLabel->setBuddy(m_pUserEdit);
  auto* passwordLabel = new QLabel(Q(L"パスワード(&P)"), group);
  m_pPasswordEdit = new QLineEdit(group);
  m_pPasswordEdit->setEchoMode(QLineEdit::Password);
  CCommonBaseDialog::SetControlId(m_pPasswordEdit, IDC_PROXY_PASSWORD);
  passwordLabel->setBuddy(m_pPasswordEdit);
  m_pRememberCheck = new QCheckBox(Q(L"パスワードを記憶する(&M)"), group);
  CCommonBaseDialog::SetControlId(m_pRememberCheck, IDC_PROXY_REMEMBER);
  auto* grid = new QGridLayout(group);
  grid->addWidget(userLabel, 0, 0);
  grid->addWidget(m_pUserEdit, 0, 1);
  grid->addWidget(passwordLabel, 1, 0);
  grid->addWidget(m_pPasswordEdit, 1, 1);
  grid->addWidget(m_pRememberCheck, 2, 1);

  auto* note = new QLabel(Q(L"※プロキシアカウントの情報については、ご利用のプロバイダやネットワーク\n"
                            L"管理者へ確認してください。"),
                          m_pWindow);

  m_pOkButton = new QPushButton(Q(L"OK"), m_pWindow);
  CCommonBaseDialog::SetControlId(m_pOkButton, IDOK);
  m_pOkButton->setDefault(true);
  auto* cancelButton = new QPushButton(Q(L"キャンセル"), m_pWindow);
  CCommonBaseDialog::SetControlId(cancelButton, IDCANCEL);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_pOkButton);
  buttons->addWidget(cancelButton);

  auto* layout = new QVBoxLayout(m_pWindow);
  layout->addWidget(group);
  layout->addWidget(note);
  layout->addLayout(buttons);

  // With m_pWindow as context object, the connections end when the window is deleted.
  QObject::connect(m_pOkButton, &QPushButton::clicked, m_pWindow, [this] { OnOK(); });
  QObject::connect(cancelButton, &QPushButton::clicked, m_pWindow, [this] { m_pWindow->EndDialog(IDCANCEL); });
  QObject::connect(m_pUserEdit, &QLineEdit::textChanged, m_pWindow, [this] { OnUserNameChanged(); });
  QObject::connect(m_pPasswordEdit, &QLineEdit::textChanged, m_pWindow, [this] { OnPasswordChanged(); });
}

void CProxyAccountDialog::OnInitDialog() {
  m_pUserEdit->setMaxLength(kMaxChars);
  // The edit cuts a longer text to its maximum length, so a preset name of 300 characters shows
  // 255, and OK hands back the shortened one.
  m_pUserEdit->setText(QString::fromStdWString(m_userName));
  m_pPasswordEdit->setMaxLength(kMaxChars);
  m_pPasswordEdit->setText(QString::fromStdWString(m_password));
  m_pRememberCheck->setChecked(m_rememberPassword != 0);
  // Needed besides the textChanged connections: setting an empty text on an empty edit sends no
  // signal, and OK would stay enabled.
  UpdateOkButton();
}

void CProxyAccountDialog::OnOK() {
  // Holds the rule that both texts are filled in even when the call does not come from the button.
  // The members change only below this point, so cancelling keeps the preset values.
  if (!m_pOkButton->isEnabled()) return;
  m_userName = ReadEdit(m_pUserEdit);
  m_password = ReadEdit(m_pPasswordEdit);
  m_rememberPassword = m_pRememberCheck->isChecked() ? 1 : 0;
  m_pWindow->EndDialog(IDOK);
}

void CProxyAccountDialog::OnUserNameChanged() { UpdateOkButton(); }
void CProxyAccountDialog::OnPasswordChanged() { UpdateOkButton(); }

// Only emptiness is tested; a text of blanks alone enables OK.
void CProxyAccountDialog::UpdateOkButton() {
  m_pOkButton->setEnabled(!m_pUserEdit->text().isEmpty() && !m_pPasswordEdit->text().isEmpty());
}
