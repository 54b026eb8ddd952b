/*
 * Holds the fixed Japanese texts of the distribution dialogs as constant pointers to literals, so
 * nothing has to be loaded or freed. An ampersand, as in (&C), marks the keyboard mnemonic of a
 * control; two controls of one dialog sharing a letter would make that key ambiguous.
 */
#include "manager/res/distribution_templates.h"

namespace res {

const wchar_t* const kDistributeCloseButton = L"閉じる(&C)";
const wchar_t* const kDistributeColumnStep = L"処理内容";
const wchar_t* const kDistributeColumnResult = L"処理結果";
const wchar_t* const kDistributeStepRunning = L"処理中です...";
const wchar_t* const kDistributeBusyText =
    L"別の配信（管理ツールまたは veskactl distribute）が実行中のため、配信を開始できませんでした。"
    L"その配信が終わってから、もう一度実行してください。";
// Needs two string arguments, in this order: "A" and "B" give "A:B".
const wchar_t* const kDistributeStepFormat = L"%s:%s";

const wchar_t* const kTargetDialogText = L"アップデートモジュールの配信先となるフォルダーを指定してください。";
// Entry i labels field i + 1, whose edit control has the id 1027 + i, so the order matters. The
// count must agree with the array size declared in the header.
const wchar_t* const kTargetFolderLabels[5] = {
    L"フォルダー1(&F)", L"フォルダ－2(&O)", L"フォルダ－3(&L)", L"フォルダー4(&D)", L"フォルダ－5(&E)",
};
const wchar_t* const kTargetBrowseButton = L"...";
const wchar_t* const kTargetClearButton = L"クリア";
const wchar_t* const kCancelButton = L"キャンセル";

const wchar_t* const kMethodCaption = L"アップデートモジュールの配信方法";
const wchar_t* const kMethodGroup = L"アップデートモジュールの配信方法を選択してください";
const wchar_t* const kMethodSharedFolders = L"共有フォルダーにアップデートモジュールを配信する(&D)";
const wchar_t* const kMethodSharedFoldersNote =
    L"管理ツールから共有フォルダ－にアップデートモジュールを配信する場合には、こちらを選択してください。";
const wchar_t* const kMethodInternet = L"共有フォルダ－のアップデートモジュールを利用しない(&N)";
const wchar_t* const kMethodInternetNote =
    L"クライアントが、直接インターネットからアップデートモジュールを取得する場合にはこちらを選択してください。"
    L"この設定を行った場合、共有フォルダ－にあるアップデートモジュールは利用されません。";

const wchar_t* const kDistributeSettingsText = L"設定を反映中です。";

}  // namespace res
