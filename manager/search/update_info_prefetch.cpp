/*
 * Runs one fetch on a helper thread and hands over its result, path and log lines when Take joins
 * it. The object can then be used for the next fetch.
 */
#include "manager/search/update_info_prefetch.h"

#include <new>
#include <system_error>
#include <utility>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "platform/fileutil.h"

namespace {

CKOVALogger* TheLogger() {
  CKOVAApp* app = CKOVAApp::Current();
  return app ? app->GetLogger() : nullptr;
}

}  // namespace

CUpdateInfoPrefetch::~CUpdateInfoPrefetch() {
  if (!IsStarted()) return;
  std::wstring path;
  if (Take(&path) == kResultSuccess && !path.empty() && platform::FileExists(path)) platform::DeleteFileW(path);
}

bool CUpdateInfoPrefetch::Start(Fetch fetch) {
  if (IsStarted() || !fetch) return false;
  m_result = kResultSuccess;
  m_path.clear();
  m_lines.clear();
  try {
    // The helper writes the members without a lock; only the join in Take makes them ready to
    // read.
    m_thread = std::thread([this, fetch = std::move(fetch)] {
      CKOVALogger::CBurst held(TheLogger(), CKOVALogger::CBurst::Hold);
      // An exception leaving the thread function would end the program, so each becomes a result
      // code.
      try {
        m_result = fetch(&m_path);
      } catch (const std::bad_alloc&) {
        m_result = kResultOutOfMemory;
      } catch (...) {
        m_result = kResultUnknownError;
      }
      m_lines = held.Take();
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int CUpdateInfoPrefetch::Take(std::wstring* path) {
  m_thread.join();
  if (CKOVALogger* logger = TheLogger(); logger && !m_lines.empty()) logger->WriteHeld(std::exchange(m_lines, {}));
  if (path) *path = std::move(m_path);
  m_path.clear();
  return m_result;
}
