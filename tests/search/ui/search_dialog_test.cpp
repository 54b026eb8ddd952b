// The modal search dialog against the loopback gateway: a successful search
// fills the manager and ends with IDOK; offline gives message 103; a file
// that is not the vendor's shows dialog 154 first and then gives 104; Escape
// during a running search cancels it without a message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <filesystem>
#include <string>

#include "app/ui/ui_test_support.h"
#include "manager/net/ui/untrusted_file_dialog.h"
#include "manager/search/ui/search_app_update_info_dialog.h"
#include "manager/updateinfo/update_info_manager.h"
#include "support/gateway_process.h"
#include "support/test_certs.h"
#include "tools/fixtures/fixtures.h"

using namespace veska_ui_test;
namespace fs = std::filesystem;

namespace {

// The gateway, the fixtures and the settings that name them are made once:
// the host and trust settings are read once per process.
class SearchDialogGatewayTest : public ::testing::Test {
 protected:
  // Each step needs the one before it: the site is signed with the PKI, the gateway serves the
  // site, and the hosts file needs the gateway's port. The first failure leaves ok false and
  // returns, so SetUp fails each test instead of running it against a half-made site. The
  // environment variables come last, before a test has read any setting.
  static void SetUpTestSuite() {
    App();
    shared_ = new Shared;
    Shared& s = *shared_;
    const fs::path fixtures = s.root.path() / "fixtures";
    std::string error;
    s.ok = veska_fixtures::MakePki((fixtures / "pki").string(), veska_fixtures::kDefaultPublisher, &s.pki, &error) &&
           veska_fixtures::MakeVendorSite((fixtures / "site").string(), s.pki, 3, &s.site, &error);
    s.certs = veska_test::MakeTestCertificates(fixtures / "tls");
    s.ok = s.ok && s.certs.ok;
    if (!s.ok) return;
    s.gateway = std::make_unique<veska_test::GatewayProcess>(
        veska_test::GatewayProcess::Options{.root = s.site.dir, .cert = s.certs.serverCert, .key = s.certs.serverKey});
    s.ok = s.gateway->Start();
    if (!s.ok) return;
    std::string port = s.gateway->BaseUrl();
    port = port.substr(port.rfind(':') + 1);
    const std::string hosts = (s.root.path() / "hosts.ini").string();
    s.ok = veska_fixtures::WriteText(hosts, "[Hosts]\r\nDownloadGateway=127.0.0.1:" + port + "\r\n");
    ::setenv("VESKA_HOSTS_FILE", hosts.c_str(), 1);
    ::setenv("VESKA_EXTRA_CA_FILE", s.certs.caFile.c_str(), 1);
    ::setenv("VESKA_VENDOR_ROOTS", s.pki.root.cert.c_str(), 1);
    ::setenv("VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher, 1);
    ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);
  }
  static void TearDownTestSuite() {
    for (const char* name : {"VESKA_HOSTS_FILE", "VESKA_EXTRA_CA_FILE", "VESKA_VENDOR_ROOTS", "VESKA_EXPECTED_PUBLISHER"})
      ::unsetenv(name);
    ::setenv("VESKA_ASSUME_CONNECTED", "0", 1);
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(shared_ && shared_->ok); }
  // Undoes what a test may have changed in the shared gateway and the environment.
  // FailuresGiveTheirMessages also calls it between its cases, so it must stay harmless when run
  // more than once.
  void TearDown() override {
    shared_->gateway->ClearFaults();
    ::setenv("VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher, 1);
    ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);
  }
  // Accepts dialog 154 whenever it comes up; counts how often.
  void AcceptSignatureDialogs() {
    // The timer belongs to guard_ and so ends with the fixture. It has to be running before
    // DoModal is called, because DoModal blocks and only its event loop can fire the timeout.
    auto* timer = new QTimer(&guard_);
    QObject::connect(timer, &QTimer::timeout, [this] {
      if (auto* w = qobject_cast<CFileNotTrustedDlg*>(QApplication::activeModalWidget())) {
        ++signatureDialogs_;
        // Queued, so the dialog closes from the event loop and not inside this callback. A dialog
        // still active at the next tick would be counted a second time.
        QMetaObject::invokeMethod(w, "accept", Qt::QueuedConnection);
      }
    });
    timer->start(20);
  }

  struct Shared {
    // The root is declared first and so destroyed last: the gateway goes before the folder that
    // holds the files it serves.
    veska_test::TestRoot root;
    bool ok = false;
    veska_fixtures::Pki pki;
    veska_fixtures::Site site;
    veska_test::TestCertificates certs;
    std::unique_ptr<veska_test::GatewayProcess> gateway;
  };
  static Shared* shared_;

  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  QObject guard_;
  int signatureDialogs_ = 0;
};
SearchDialogGatewayTest::Shared* SearchDialogGatewayTest::shared_ = nullptr;

}  // namespace

TEST_F(SearchDialogGatewayTest, SuccessfulSearchFillsTheManager) {
  CUpdateInfoManager manager;
  CSearchAppUpdateInfoDialog dialog;
  dialog.setUpdateInfoManager(&manager);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.getResultMessageId(), 0u);
  // A lower bound only: the manager must hold at least as many entries as the site has modules.
  EXPECT_GE(manager.GetCount(), shared_->site.modules.size());
  EXPECT_NE(app_.LogText().find("nr_tavrinpro"), std::string::npos);
}

TEST_F(SearchDialogGatewayTest, FailuresGiveTheirMessages) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    UINT message;
    int signatureDialogs;
  } cases[] = {
      {"offline", [] { ::setenv("VESKA_ASSUME_CONNECTED", "0", 1); }, 103, 0},
      {"key table 503",
       [] { ASSERT_TRUE(shared_->gateway->SetFault("/download/tvupdate/nr_updateinfokey.cab", "status", "503")); }, 104, 0},
      {"not the vendor's", [] { ::setenv("VESKA_EXPECTED_PUBLISHER", "Someone Else Ltd.", 1); }, 104, 1},
  };
  // One timer serves all cases, so the loop sets the counter back to zero before each dialog.
  AcceptSignatureDialogs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    signatureDialogs_ = 0;
    CUpdateInfoManager manager;
    CSearchAppUpdateInfoDialog dialog;
    dialog.setUpdateInfoManager(&manager);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.getResultMessageId(), c.message);
    // On a mismatch only the last 3000 characters of the log are printed: a log of 5000 starts at
    // 2000, a shorter one at 0.
    EXPECT_EQ(signatureDialogs_, c.signatureDialogs) << app_.LogText().substr(app_.LogText().size() > 3000 ? app_.LogText().size() - 3000 : 0);
    // Clears this case's fault and variables, or the next case would fail for the wrong reason.
    TearDown();
  }
}

namespace {

// Counts occurrences that do not overlap, so "aa" is found twice in "aaaa". The part must not be
// empty, since the search position would then never advance.
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

// Escape while the search is really running (its key table transfer stalls
// half-way) ends the dialog with IDCANCEL and no message. The worker has
// ended by then: its transfer was aborted by the cancel (not by the low-speed
// time-out) and logged to its end.
TEST_F(SearchDialogGatewayTest, EscapeCancelsWithoutAMessage) {
  const std::string keyTable = "/download/tvupdate/nr_updateinfokey.cab";
  ASSERT_TRUE(shared_->gateway->SetFault(keyTable, "stall"));
  // The gateway is shared by the whole suite and other tests may have fetched the key table
  // already, so only a rise above this number shows that this search got there.
  const long hitsBefore = shared_->gateway->Hits(keyTable);
  const fs::path boxes = root_.path() / "boxes.log";
  // Sets the variables for this test alone; the destructor removes them even when an ASSERT leaves
  // the test early.
  struct Env {
    Env(const fs::path& boxes) {
      ::setenv("VESKA_MESSAGEBOX_LOG", boxes.c_str(), 1);
      ::setenv("VESKA_HTTP_LOW_SPEED_TIME", "30", 1);
    }
    ~Env() {
      ::unsetenv("VESKA_MESSAGEBOX_LOG");
      ::unsetenv("VESKA_HTTP_LOW_SPEED_TIME");
    }
  } env(boxes);

  CUpdateInfoManager manager;
  CSearchAppUpdateInfoDialog dialog;
  dialog.setUpdateInfoManager(&manager);
  bool escaped = false;
  int otherModals = 0;
  QTimer watch;
  // Runs inside the event loop of DoModal. Each tick first looks for a modal widget other than the
  // dialog, also after Escape was sent; the key itself waits until the dialog is visible and the
  // gateway has seen the request.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != &dialog) ++otherModals;
    if (escaped || !dialog.isVisible() || shared_->gateway->Hits(keyTable) <= hitsBefore) return;
    // Set before the event goes out, so that a tick arriving while the key is handled cannot send
    // it again.
    escaped = true;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers directly and returns after handling, which allows the event to live on
    // the stack and needs no keyboard focus.
    QApplication::sendEvent(&dialog, &press);
  });
  watch.start(20);
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  watch.stop();
  ASSERT_TRUE(escaped) << "the dialog ended before the search reached the gateway";
  EXPECT_EQ(dialog.getResultMessageId(), 0u);

  const std::string log = app_.LogText();
  // One start and one end, read right after DoModal returned: a worker still in its transfer would
  // not have logged the end yet.
  EXPECT_EQ(CountOf(log, "Download Info Start"), 1u) << log;
  EXPECT_EQ(CountOf(log, "Download Info End"), 1u) << "the worker was still in its transfer\n" << log;
  EXPECT_NE(log.find("errorID is 0x00002ef1(12017)"), std::string::npos) << "the transfer was not cancelled\n" << log;

  // Whatever the worker posted on its way out shows nothing either.
  QCoreApplication::sendPostedEvents();
  // The watch timer is stopped by now, so a dialog opened here would show up as the active modal
  // widget, not in otherModals.
  QCoreApplication::processEvents();
  EXPECT_EQ(otherModals, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(fs::exists(boxes)) << "a message box was shown";
}
