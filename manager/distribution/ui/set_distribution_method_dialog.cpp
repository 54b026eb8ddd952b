/*
 * Lets the administrator pick a distribution method, then applies it through a worker thread while
 * a small modal notice stays on screen. Accepting stores the choice first, because the worker
 * passes on the stored settings, then starts the worker and enters the notice's nested event loop.
 * The worker's observer reports to the window of the method dialog, whose event handler shows the
 * outcome and posts a close to the notice. That close ends the nested loop, and only then does the
 * method dialog itself finish. The pointer to the notice doubles as the sign that a result is
 * still wanted.
 */
#include "manager/distribution/ui/set_distribution_method_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/base/settings.h"
#include "common/ui/app_icon.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/distribution/distribute_settings_thread.h"
#include "manager/distribution/distribution_method.h"
#include "manager/distribution/ui/distribution_window_observer.h"
#include "manager/res/distribution_templates.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/show_message_box.h"

namespace {


QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

QLabel* NoteLabel(const wchar_t* text, QWidget* parent) {
  auto* label = new QLabel(Q(text), parent);
  label->setWordWrap(true);
  label->setContentsMargins(24, 0, 0, 0);  // under its radio button's text
  return label;
}

}  // namespace

// ---- dialog 150 ----

CDistributeSettingsDialog::CDistributeSettingsDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
  setObjectName(QString::number(IDD_DISTRIBUTE_SETTINGS));
  setWindowTitle(Q(res::LoadString(IDS_APP_CAPTION)));
  setWindowIcon(LoadAppIcon());
  // No buttons and no close box: it ends when the settings are applied.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(Q(res::kDistributeSettingsText), this);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  layout->setContentsMargins(32, 24, 32, 24);
  setMinimumWidth(300);
}

CDistributeSettingsDialog::~CDistributeSettingsDialog() = default;

// WM_CLOSE ends the modal loop through reject(). Every other platform message is also consumed
// here with result 0, so the base class sees none of them.
bool CDistributeSettingsDialog::event(QEvent* e) {
  if (e->type() != platform::KOVAMessageEvent::EventType()) return CKOVAManagerBaseDialog::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  if (m->message == WM_CLOSE) reject();
  m->result = 0;
  return true;
}

// ---- dialog 149 ----

CSetDistributionMethodDialog::CSetDistributionMethodDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
  setObjectName(QString::number(IDD_SET_DISTRIBUTION_METHOD));
  setWindowTitle(Q(res::kMethodCaption));
  setWindowIcon(LoadAppIcon());

  auto* group = new QGroupBox(Q(res::kMethodGroup), this);
  // Both radio buttons have the group box as parent, which is what makes Qt treat them as mutually
  // exclusive.
  m_shared = new QRadioButton(Q(res::kMethodSharedFolders), group);
  SetControlId(m_shared, IDC_METHOD_SHARED_FOLDERS);
  m_internet = new QRadioButton(Q(res::kMethodInternet), group);
  SetControlId(m_internet, IDC_METHOD_INTERNET);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->addWidget(m_shared);
  groupLayout->addWidget(NoteLabel(res::kMethodSharedFoldersNote, group));
  groupLayout->addSpacing(8);
  groupLayout->addWidget(m_internet);
  groupLayout->addWidget(NoteLabel(res::kMethodInternetNote, group));

  auto* ok = new QPushButton(Q(res::kOkButton), this);
  SetControlId(ok, IDOK);
  ok->setDefault(true);
  auto* cancel = new QPushButton(Q(res::kCancelButton), this);
  SetControlId(cancel, IDCANCEL);
  connect(ok, &QPushButton::clicked, this, &CSetDistributionMethodDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &CSetDistributionMethodDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(buttons);
  setMinimumWidth(480);

  try {
    m_thread = std::make_unique<CDistributeSettingsThread>();
  } catch (...) {
    // A null thread is an accepted state: accept() then stores the choice and closes without
    // starting the copy.
    m_thread.reset();
  }
}

CSetDistributionMethodDialog::~CSetDistributionMethodDialog() {
  // Waits for the folders still being served (Escape in dialog 150).
  m_thread.reset();
  m_pSettingsDialog.reset();
}

// Any stored value other than the internet one selects the shared folders button, so one button is
// always checked when the dialog opens.
BOOL CSetDistributionMethodDialog::OnInitDialog() {
  CCommonSettingsManager settings;
  const int method = GetDistributionMethodChoice(settings);
  m_internet->setChecked(method == kDistributionMethodInternet);
  m_shared->setChecked(method != kDistributionMethodInternet);
  setMethod(method);
  return TRUE;
}

void CSetDistributionMethodDialog::accept() {
  const int method = m_internet->isChecked() ? kDistributionMethodInternet : kDistributionMethodSharedFolders;
  CCommonSettingsManager settings;
  SetDistributionMethodChoice(settings, method);  // not checked: the copy tells
  setMethod(method);

  // The notice has this dialog as Qt parent and a unique_ptr as owner. Deleting it through the
  // pointer also removes it from the parent's children, so it is not deleted twice.
  m_pSettingsDialog.reset();
  try {
    m_pSettingsDialog = std::make_unique<CDistributeSettingsDialog>(this);
  } catch (...) {
    m_pSettingsDialog.reset();
  }
  if (!m_pSettingsDialog || !m_thread) {
    CKOVAManagerBaseDialog::accept();
    return;
  }
  m_observer = std::make_unique<CDistributionWindowObserver>(GetSafeHwnd());
  // Set before start(), so that even a run that ends at once has an observer to report to.
  m_thread->setObserver(m_observer.get());
  m_thread->start();
  // Blocks here but keeps dispatching events, which is how the worker's result reaches event() and
  // OnSettingsDistributed() in the meantime.
  m_pSettingsDialog->DoModal();
  // Dialog 150 has ended (the result was shown, or Escape): a result that
  // arrives later shows nothing.
  m_pSettingsDialog.reset();
  CKOVAManagerBaseDialog::accept();
}

void CSetDistributionMethodDialog::OnSettingsDistributed(int folders, int successes) {
  if (!m_pSettingsDialog) return;
  const HWND settingsWindow = m_pSettingsDialog->GetSafeHwnd();
  // With 3 folders and 2 successes the warning appears; with no folders at all, 0 >= 0 counts as
  // success.
  if (successes >= folders) {
    ShowMessageBox(IDS_SETTINGS_DISTRIBUTED, settingsWindow, MB_ICONINFORMATION);
  } else {
    ShowMessageBox(IDS_SETTINGS_DISTRIBUTE_FAILED, settingsWindow, MB_ICONWARNING);
  }
  // Posted, not sent, so this handler returns before the notice closes. The handle is tested again
  // because the window may have gone while the message was showing.
  if (IsWindow(settingsWindow)) PostMessageW(settingsWindow, WM_CLOSE, 0, 0);
}

bool CSetDistributionMethodDialog::event(QEvent* e) {
  if (e->type() != platform::KOVAMessageEvent::EventType()) return CKOVAManagerBaseDialog::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  if (m->message == WM_KOVAMANAGER_STEPFINISHED)
    OnSettingsDistributed(static_cast<int>(m->wParam), static_cast<int>(m->lParam));
  m->result = 0;
  return true;
}
