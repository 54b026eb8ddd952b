// CSelfRenewgate: the management tool's update of itself. It finds the
// newest offered module of the key veskamanager (from the update information
// it downloads, or the element the caller found in its cache, or a cached
// module that is newer), asks the administrator, downloads the signed
// package, expands it into the all-users "Downloaded Files" folder, writes
// the instruction file next to the installer it carries and starts
// RenewgateHelper, which is found next to this program's own file. After
// result 5 the caller must end the program at once: the helper waits for
// the tool's single-instance lock. A module that the updater refused is not
// offered again while the signed update information that offered it is the
// same (common/self_update_refusal.h).
//
// This class has no widgets: asking (confirmUpdateSelf), the download with
// its progress (downloadUpdateModule) and messages (ShowMessage,
// showSignatureFailed) are virtual, and the tool's windows use the
// derivation in ui/ that shows dialogs 131, 132, 154 and the message boxes.
// Here they decline, download without a dialog and log.
//
// The client tool's module (DownloadClientUpdateModule) is the distribution
// run's; downloadUpdateInfo, BuildSelfUpdateInfoUrl and parseUpdateInfo
// serve both keys.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/result_codes.h"
#include "platform/win32.h"
#include "platform/window.h"

class CUpdateInfoElement;
class CUpdateInfoManager;
class CWorkerObserver;

// The fixed values of the management tool's own update.
inline constexpr const wchar_t* kSelfRenewgateManagerName = L"TAVRINオンラインアップデート for Norrel 管理ツール";
inline constexpr const wchar_t* kSelfRenewgateClientName = L"TAVRINオンラインアップデート for Norrel クライアントツール";
inline constexpr const wchar_t* kSelfRenewgateManagerAppId = L"0EC799B5-2316-44D5-9A9F-8F579BFB1859";
// The helper program in the folder of this program's own file (no ".exe" on
// this platform: the programs are installed side by side as bin/VESKAManager,
// bin/RenewgateHelper, bin/Renewgate).
inline constexpr const wchar_t* kSelfRenewgateHelperName = L"RenewgateHelper";

// Answers of confirmUpdateSelf and downloadUpdateModule (the dialog results
// IDYES / IDOK-like values the class uses between its own operations).
enum : int {
  kSelfRenewgateYes = 6,   // confirmed / downloaded
  kSelfRenewgateNo = 3,    // declined / cancelled (message 105 shown)
  kSelfRenewgateShown = 1, // the download failed with a message already shown
};

class CSelfRenewgate {
 public:
  CSelfRenewgate() = default;
  virtual ~CSelfRenewgate();
  CSelfRenewgate(const CSelfRenewgate&) = delete;
  CSelfRenewgate& operator=(const CSelfRenewgate&) = delete;

  virtual void SetOwnerWindow(HWND window) { m_ownerWindow = window; }
  // The whole update; a SelfUpdateResult (0, 1, 2, 3, 4, 5, 7). element: the
  // module the caller found (its cache), or null to fetch the information.
  virtual int UpdateSelf(const CUpdateInfoElement* element);
  // 1 when the machine hive records the update with this id text as
  // installed (a sub-key of the record key named exactly so), else 0.
  virtual int IsUpdateInstalled(const wchar_t* idText);
  virtual HWND GetOwnerWindow() const { return m_ownerWindow; }
  // Downloads, checks and expands nr_<key>.cab; 6 with *outPath = the .tbl,
  // 0 without an output or an owner (window or observer), 1 or 2 on failure
  // (the messages shown when showMessages).
  virtual int downloadUpdateInfo(BOOL forClient, std::wstring* outPath, BOOL showMessages);
  // What the last downloadUpdateInfo ended with as a program-wide code: 0
  // when it answered 6; 3 not connected, 5 no address, else the download's
  // own code (6, 7, 8, 35 ...); 2 without an output or an owner.
  int GetUpdateInfoResult() const { return m_updateInfoResult; }
  virtual int ShowMessage(UINT stringId);
  virtual std::wstring& BuildSelfUpdateInfoUrl(BOOL forClient, std::wstring& out);
  // Parses the file into the manager under the key veskamanager and deletes
  // the file; 1, or 0 when anything threw.
  virtual int parseUpdateInfo(const std::wstring& path, CUpdateInfoManager& manager);
  // 6 when the administrator agreed, else 3.
  virtual int confirmUpdateSelf(const CUpdateInfoElement& element);
  // 6 with *outPath = the verified package; 1 after a failure whose message
  // was shown; 3 when cancelled or failed (message 105 shown).
  virtual int downloadUpdateModule(const CUpdateInfoElement& element, std::wstring* outPath);
  // Writes the instruction file next to installerPath; 1 with *outPath, or 0.
  virtual int createUpdateIniFile(const CUpdateInfoElement& element, const std::wstring& installerPath,
                                  const std::wstring& packagePath, std::wstring* outPath);
  // The installer's path with its extension replaced by ".ini"; 1, or 0.
  virtual int GetIniFilePath(const std::wstring& installerPath, std::wstring* outPath);
  // Starts the helper (without waiting for it); 1, or 0.
  virtual int executeUpdateHelper(const std::wstring& iniPath);
  // RenewgateHelper in the folder of this program's own file; 1, or 0.
  virtual int GetHelperPath(std::wstring* outPath);

  // The observer that answers the downloads' questions (the proxy account);
  // not owned, may be null (no one to ask).
  virtual CWorkerObserver* getObserver() { return m_pObserver; }
  void setObserver(CWorkerObserver* observer) { m_pObserver = observer; }

 protected:
  // Dialog 154 for update information that is not signed by the vendor.
  virtual void showSignatureFailed();
  // Expands the chosen package and starts the helper: 5, or 7.
  virtual int installModule(const CUpdateInfoElement& module, const std::wstring& package, bool fromCache);
  // Whether the updater refused this module when the same signed update
  // information offered it (common/self_update_refusal.h); logs why.
  virtual bool isRefusedUpdate(const CUpdateInfoElement& module);

 private:
  // The signed update information of the offer: the one this run
  // downloaded, else the one kept from the last download, if any.
  void findUpdateInfoCabinet();

  HWND m_ownerWindow = 0;
  CWorkerObserver* m_pObserver = nullptr;
  // The signed update information of the management tool that this run
  // downloaded (kept for the updater); empty when none.
  std::wstring m_updateInfoCabinet;
  int m_updateInfoResult = kResultSuccess;
};
