/*
 * Turns a numeric result code into its enumerator name or a short English phrase. Both public
 * functions run the same linear search over one constant table and differ only in the column they
 * return and in their answer for a number without a row. Nothing writes to the table after
 * compilation, so threads can call them without a lock, and the returned pointers stay valid for
 * the whole run and must not be freed.
 */
#include "common/base/result_codes.h"

namespace {

struct ResultCodeRow {
  int code;
  const char* name;
  const char* text;
};

// Each distinct number in ResultCode has one row; a new enumerator without a row is reported as
// unknown. The rows are not in numeric order throughout (35 stands after 51), so a binary search
// would miss some. Aliases share a row: kResultDistributionBusy is 29 and therefore comes out as
// kResultDialogCancelled.
constexpr ResultCodeRow kRows[] = {
    {kResultSuccess, "kResultSuccess", "success"},
    {kResultFailed, "kResultFailed", "failed"},
    {kResultMissingArgument, "kResultMissingArgument", "an argument is missing"},
    {kResultNotConnected, "kResultNotConnected", "not connected to the internet"},
    {kResultNoSelfUpdate, "kResultNoSelfUpdate", "no update of the management tool is offered"},
    {kResultProxyAuthFailed, "kResultProxyAuthFailed", "proxy authentication failed or no address could be built"},
    {kResultInternetError, "kResultInternetError", "the transfer failed"},
    {kResultHttpStatus, "kResultHttpStatus", "the server answered with an error status"},
    {kResultFileError, "kResultFileError", "a local file or cabinet could not be handled"},
    {kResultUnknownError, "kResultUnknownError", "unexpected error"},
    {kResultOutOfMemory, "kResultOutOfMemory", "out of memory"},
    {kResultTableWriteFailed, "kResultTableWriteFailed", "DistributionInfo.tbl could not be written"},
    {kResultCacheFolderCreateFailed, "kResultCacheFolderCreateFailed",
     "a module folder in the local cache could not be created"},
    {kResultCacheFileFailed, "kResultCacheFileFailed", "a file could not be moved into or out of the local cache"},
    {kResultDeliveryFolderCreateFailed, "kResultDeliveryFolderCreateFailed",
     "a delivery folder or a module folder in it could not be created"},
    {kResultCopyFailed, "kResultCopyFailed", "a file copy failed"},
    {kResultNoLocalAppData, "kResultNoLocalAppData", "the local application-data folder is not available"},
    {kResultInfoParseFailed, "kResultInfoParseFailed", "an update-information file does not parse"},
    {kResultDistributionSkipped, "kResultDistributionSkipped", "skipped because the local cache step failed"},
    {kResultOldTableDeleteFailed, "kResultOldTableDeleteFailed",
     "the old DistributionInfo.tbl of a delivery folder could not be deleted"},
    {kResultFileNotFound, "kResultFileNotFound", "the file does not exist"},
    {kResultExtractFailed, "kResultExtractFailed", "the package could not be extracted"},
    {kResultNotTargetFile, "kResultNotTargetFile", "not a program or installer file"},
    {kResultNotTrusted, "kResultNotTrusted", "the signature check failed"},
    {kResultKeyTableParseFailed, "kResultKeyTableParseFailed", "the key table does not parse"},
    {kResultDialogCancelled, "kResultDialogCancelled", "the dialog was cancelled"},
    {kResultSettingsWriteFailed, "kResultSettingsWriteFailed", "VESKAManagerSettings.ini could not be written"},
    {kResultCancelled, "kResultCancelled", "cancelled"},
    {kResultHalted, "kResultHalted", "deliveries are halted (veskactl resume lifts the halt)"},
    {kResultWaitingForSoak, "kResultWaitingForSoak", "waits for the pilot ring's soak (veskactl promote)"},
    {kResultFolderPinned, "kResultFolderPinned", "pinned by a rollback (veskactl unpin)"},
    {kResultNotSignedByVendor, "kResultNotSignedByVendor", "not signed by the vendor"},
    {kResultNotAdministrator, "kResultNotAdministrator", "not in the administrators' group"},
    {kResultRebootRequired, "kResultRebootRequired", "installed; a restart is needed"},
};

// Returns the first row whose number matches, or null, which callers must check. With two rows for
// one number, the later one would never be found.
const ResultCodeRow* Find(int code) {
  for (const auto& row : kRows) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

// An unlisted number gives an empty string rather than null, so the result can be printed
// unchecked; 10, for example, has no row.
const char* ResultCodeName(int code) {
  const ResultCodeRow* row = Find(code);
  return row ? row->name : "";
}

// Pass only program-wide codes: numbers of other kinds overlap with them, so a Win32 error 5 would
// be described as a proxy failure.
const char* ResultCodeText(int code) {
  const ResultCodeRow* row = Find(code);
  return row ? row->text : "unknown result code";
}
