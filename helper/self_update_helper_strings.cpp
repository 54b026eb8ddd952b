/*
 * Maps a string id to its Japanese text; an unknown id gives an empty string, which ShowMessage
 * answers without a box.
 */
#include "helper/self_update_helper_strings.h"

namespace helper_res {

const wchar_t* const kMessageCaption = L"TAVRINオンラインアップデート for Norrel 管理ツール";

std::wstring LoadString(UINT id) {
  switch (id) {
    case IDS_HELPER_UPDATE_FAILED:
      return L"TAVRINオンラインアップデート for Norrel 管理ツールを更新できませんでした。";
    default:
      return {};
  }
}

}  // namespace helper_res
