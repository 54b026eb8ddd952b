// The program-wide result codes: what an operation of the tool returns (0 for
// success) and what its workers report. One table for the whole program, with
// a name and a line of English for each, for log lines and the command line.
// Win32 error codes, HTTP statuses and dialog end codes (IDOK, IDCANCEL) are
// not result codes.
#pragma once

enum ResultCode : int {
  kResultSuccess = 0,
  kResultFailed = 1,                      // a failure without a code of its own (a path that cannot be formed ...)
  kResultMissingArgument = 2,             // an argument, output or list is missing or out of range
  kResultNotConnected = 3,                // the computer is not connected to the internet
  kResultNoSelfUpdate = 4,                // no update of the management tool is offered
  kResultProxyAuthFailed = 5,             // proxy authentication failed, or no address could be built
  kResultNoAddress = kResultProxyAuthFailed,
  kResultInternetError = 6,               // the transfer failed (connection, name, read, a bad length, a cap)
  kResultHttpStatus = 7,                  // the server answered with a status other than 2xx or 407
  kResultFileError = 8,                   // a local file or cabinet could not be handled
  kResultUnknownError = 9,                // any other exception
  kResultOutOfMemory = 11,
  kResultTableWriteFailed = 12,           // DistributionInfo.tbl could not be written
  kResultCacheFolderCreateFailed = 13,    // a module folder in the local cache could not be created
  kResultCacheFileFailed = 14,            // a file could not be removed from or moved into the local cache
  kResultDeliveryFolderCreateFailed = 15, // a delivery folder or a module folder in it could not be created
  kResultCopyFailed = 17,                 // a file copy failed
  kResultNoLocalAppData = 18,             // the per-user local application-data folder is not available
  kResultInfoParseFailed = 19,            // an update-information file does not parse
  kResultDistributionSkipped = 22,        // the local cache step failed, so the folder was not served
  kResultOldTableDeleteFailed = 23,       // the old DistributionInfo.tbl of a delivery folder could not be deleted
  kResultFileNotFound = 24,               // the file to check or extract does not exist or is a folder
  kResultExtractFailed = 25,              // the package could not be extracted
  kResultNotTargetFile = 26,              // not a program or installer file (not checked)
  kResultNotTrusted = 27,                 // the signature check failed
  kResultKeyTableParseFailed = 28,        // the key table or one of its entries does not parse
  kResultDialogCancelled = 29,            // a dialog was cancelled (or another one of its kind is open)
  kResultDistributionBusy = kResultDialogCancelled,  // another distribution run kept the machine-wide lock
  kResultSettingsWriteFailed = 33,        // VESKAManagerSettings.ini could not be written
  kResultCancelled = 34,                  // the job was cancelled
  kResultNotSignedByVendor = 35,          // a file does not carry a valid signature of the vendor
  kResultHalted = 40,                     // deliveries are halted (veskactl halt); no delivery folder was touched
  kResultNotAdministrator = 45,           // the user is not in the administrators' group: no access to the machine folders
  kResultWaitingForSoak = 50,             // a broad-ring folder was left as it is: it waits for the pilot's soak
  kResultFolderPinned = 51,               // a folder pinned to a generation by a rollback was left as it is
  kResultRebootRequired = 3010,           // the installer succeeded and asks for a restart (success)
};

// What the self-update of the management tool returns to the main window; its
// numbers mean other things than the program-wide codes above.
enum SelfUpdateResult : int {
  kSelfUpdateNothingDone = 0,      // nothing to do here (the update ran in another way)
  kSelfUpdateInfoUnavailable = 1,  // the update information could not be fetched
  kSelfUpdateNoAddressOrProxy = 2, // no address, or the proxy refused: open the main dialog without a search
  kSelfUpdateDeclined = 3,         // declined, or the download was cancelled
  kSelfUpdateNotAvailable = 4,     // no newer management tool: go on with the search
  kSelfUpdateHelperStarted = 5,    // the helper runs: the tool must end now
  kSelfUpdateFailed = 7,           // the update failed after it was confirmed
  kSelfUpdateFileError = 8,        // a file of the update could not be handled: open without a search
};

// "kResultNotConnected" style name of a code ("" for a number not in the table).
const char* ResultCodeName(int code);
// One line of English for log lines and the command line ("unknown result code" for others).
const char* ResultCodeText(int code);
