/*
 * Holds the texts of the main dialog, its list columns, product filter and options menu as
 * constants that are used by name, without a lookup.
 */
#include "manager/res/main_dialog_resources.h"

namespace res {

const wchar_t* const kMainCaption = L"TAVRINオンラインアップデート for Norrel 管理ツール";
const wchar_t* const kMainInstruction = L"ダウンロードして配信したいアップデートモジュールを配信対象に追加してください.";
const wchar_t* const kMainTargetLabel = L"配信対象(&T)";
const wchar_t* const kMainModuleListLabel = L"アップデートモジュール一覧(&L)";
const wchar_t* const kMainAboutGroup = L"アップデートモジュールについて";
const wchar_t* const kMainDateCaption = L"更新日";
const wchar_t* const kMainSizeCaption = L"サイズ";
// Shared by the date and the size row, so a change here shows in both.
const wchar_t* const kMainColon = L"：";
const wchar_t* const kMainDetails = L"詳細(&U)...";
const wchar_t* const kMainAdd = L"< 追加(&A)";
const wchar_t* const kMainRemove = L"削除(&R) >";
const wchar_t* const kMainDistribute = L"ダウンロードして配信(&D)...";
const wchar_t* const kMainOptions = L"オプション(&O)";
const wchar_t* const kMainClose = L"閉じる(&C)";
const wchar_t* const kListColumnName = L"アップデートモジュール名";
const wchar_t* const kListColumnDate = L"更新日";
const wchar_t* const kFilterAllProducts = L"すべての製品";
const wchar_t* const kFilterInstalledProducts = L"この PC にインストールされている製品";
// Menu mnemonics are matched while the menu is open, so the D used below does not clash with the D
// of the distribute button.
const wchar_t* const kMenuProxy = L"プロキシ設定(&P)";
const wchar_t* const kMenuTargetDir = L"配信先の設定(&D)...";
const wchar_t* const kMenuMethod = L"配信方法の設定(&M)";

}  // namespace res
