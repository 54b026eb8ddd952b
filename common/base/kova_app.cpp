/*
 * Holds an atomic, process-wide pointer to the current application object, and writes title
 * banners and blank lines to an application's logger, returning 0 when it has none.
 */
#include "common/base/kova_app.h"

#include <atomic>

#include "common/base/result_codes.h"

namespace {
std::atomic<CKOVAApp*> g_current{nullptr};
}

CKOVAApp::~CKOVAApp() {
  CKOVAApp* self = this;
  // Clears the pointer only if it still names this object, so destroying an earlier instance
  // leaves a later one registered. A failed exchange overwrites its first argument, hence the
  // local copy.
  g_current.compare_exchange_strong(self, nullptr);
}

CKOVAApp* CKOVAApp::Current() { return g_current.load(std::memory_order_acquire); }

void CKOVAApp::SetCurrent(CKOVAApp* app) { g_current.store(app, std::memory_order_release); }

int CKOVAApp::LogTitle(const wchar_t* text) {
  if (!text) return kResultMissingArgument;
  CKOVALogger* logger = GetLogger();
  if (!logger) return 0;
  // Written literally: a percent sign in the title stays as it is.
  logger->WriteLine(CKOVALogger::LevelNone, FALSE, L"");
  logger->WriteLine(CKOVALogger::LevelNone, FALSE, std::wstring(80, L'/').c_str());
  // This line's result alone becomes the return value for the whole banner.
  int rc = logger->WriteLine(CKOVALogger::LevelNone, FALSE, (std::wstring(L"//") + text).c_str());
  logger->WriteLine(CKOVALogger::LevelNone, FALSE, L"");
  return rc;
}

int CKOVAApp::LogBlankLine(BOOL withTime) {
  CKOVALogger* logger = GetLogger();
  return logger ? logger->WriteBlankLine(withTime) : 0;
}
