/*
 * Holds the updater's window names and message texts as constants, with LoadString as the lookup
 * by id.
 */
#include "updater/res/updater_strings.h"

namespace updater_res {

const wchar_t* const kMessageCaption = L"VESKAManager.exe";
const wchar_t* const kWindowClass = L"TvOnlineUpdateCEManagerSelfUpdaterMainClass";
const wchar_t* const kWindowTitle = L"TvOnlineUpdateCEManagerSelfUpdaterMain";
const wchar_t* const kCompleteCaption = L"TAVRINオンラインアップデート for Norrel  管理ツール";
const wchar_t* const kCompleteText = L"TAVRINオンラインアップデート for Norrel  管理ツールを更新しました。";
const wchar_t* const kCompleteVersionLabel = L"バージョン：";
const wchar_t* const kOkButton = L"OK";

// Only the failure message is reached by id; the completion dialog reads its texts straight from
// the constants above.
std::wstring LoadString(UINT id) {
  switch (id) {
    case IDS_UPDATER_UPDATE_FAILED:
      return L"TAVRINオンラインアップデート for Norrel管理ツールを更新できませんでした。";
    default:
      return {};
  }
}

}  // namespace updater_res
