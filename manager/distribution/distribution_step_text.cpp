/*
 * Turns result codes and step data into the texts of a distribution run's progress rows. A result
 * code is first mapped to a string-table id, and DistributionResultText loads that string and adds
 * a path where the message needs one. The row functions do not depend on result codes; they
 * combine a loaded label with a module name or folder. Nothing is kept between calls.
 */
#include "manager/distribution/distribution_step_text.h"

#include "common/base/result_codes.h"
#include "manager/res/distribution_templates.h"
#include "manager/res/resource.h"
#include "manager/res/string_table.h"
#include "manager/updateinfo/distribution_info_file.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

UINT DistributionResultMessageId(int code) {
  switch (code) {
    case kResultSuccess:
      return IDS_RESULT_SUCCEEDED;
    case kResultNotConnected:
    case kResultProxyAuthFailed:
      return IDS_INTERNET_NOT_CONNECTED;
    case kResultInternetError:
    case kResultHttpStatus:
    case kResultFileError:
      return IDS_RESULT_DOWNLOAD_FAILED;
    case kResultTableWriteFailed:
      return IDS_RESULT_TABLE_WRITE_FAILED;
    case kResultCacheFolderCreateFailed:
    case kResultCacheFileFailed:
      return IDS_RESULT_SOURCE_COPY_FAILED;
    case kResultDeliveryFolderCreateFailed:
      return IDS_RESULT_TARGET_FOLDER_FAILED;
    case kResultCopyFailed:
      return IDS_RESULT_TARGET_COPY_FAILED;
    case kResultDistributionSkipped:
      return IDS_RESULT_ABORTED;
    case kResultOldTableDeleteFailed:
      return IDS_RESULT_DELETE_FAILED;
    case kResultNotSignedByVendor:
      return IDS_RESULT_BAD_SIGNATURE;
    case kResultWaitingForSoak:
      return IDS_RESULT_WAITING_SOAK;
    case kResultFolderPinned:
      return IDS_RESULT_PINNED;
    case kResultHalted:
      return IDS_TIP_HALTED;
    default:
      // A code without a case of its own ends in the general failure text, so a new result code
      // needs a case here to get a more precise message.
      return IDS_RESULT_FAILED;
  }
}

std::wstring DistributionResultText(int code, const std::wstring& deliveryFolder) {
  const std::wstring text = res::LoadString(DistributionResultMessageId(code));
  // Only this message is used as a format, with the table's full path as its argument. The other
  // texts are returned as loaded, so a percent sign in them is not interpreted.
  if (code != kResultOldTableDeleteFailed) return text;
  return platform::Format(text.c_str(), platform::JoinPath(deliveryFolder, distribution_info::kFileName));
}

std::wstring DistributionDownloadRowText(const std::wstring& moduleName) {
  return res::LoadString(IDS_STEP_DOWNLOAD) + moduleName;
}

std::wstring DistributionCacheRowText() { return res::LoadString(IDS_STEP_CREATE_UPDATEINFO); }

std::wstring DistributionDeliveryRowText(const std::wstring& folder) {
  return platform::Format(res::kDistributeStepFormat, res::LoadString(IDS_STEP_DELIVERY), folder);
}
