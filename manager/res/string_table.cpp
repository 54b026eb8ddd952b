/*
 * Maps numeric ids to the program's texts, and holds the fixed dialog and menu texts that are used
 * by name. LoadString and HasString both rely on Find, a binary search over a constant array that
 * needs no set-up and does not change, so lookups may come from several threads at once. Texts
 * with placeholders such as %s or %d are returned unformatted, and the caller has to supply
 * matching arguments.
 */
#include "manager/res/string_table.h"

#include <algorithm>
#include <iterator>

namespace res {
namespace {

// The text points to a string literal that lives as long as the program, so an entry owns nothing.
struct Entry {
  UINT id;
  const wchar_t* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {IDS_ABOUTBOX, L"バージョン情報 (&A)..."},
    {IDS_OTHER_USER_RUNNING, L"他のユーザーが使用中のため、起動できません。"},
    {IDS_INTERNET_NOT_CONNECTED, L"インターネットに接続できません。"},
    {IDS_UPDATEINFO_DOWNLOAD_FAILED, L"アップデート情報がダウンロードできません。"},
    {IDS_UPDATEMODULE_DOWNLOAD_FAILED, L"アップデートモジュールがダウンロードできません。"},
    {IDS_VERSION_FORMAT, L"バージョン：%s%s"},
    {IDS_STEP_CREATE_UPDATEINFO, L"アップデート情報の作成"},
    {IDS_STEP_DELIVERY, L"配信"},
    {IDS_RESULT_SUCCEEDED, L"成功しました。"},
    {IDS_RESULT_FAILED, L"失敗しました。"},
    {IDS_STEP_DOWNLOAD, L"ダウンロード："},
    {IDS_APP_CAPTION, L"TAVRIN オンラインアップデート for Norrel 管理ツール"},
    {IDS_RESULT_DOWNLOAD_FAILED, L"ダウンロードに失敗しました。"},
    {IDS_RESULT_SOURCE_COPY_FAILED, L"転送元のフォルダ－作成またはファイルコピーに失敗しました。"},
    {IDS_RESULT_TABLE_WRITE_FAILED, L"アップデート情報ファイルの作成に失敗しました。"},
    {IDS_RESULT_ABORTED, L"処理を中止しました。"},
    {IDS_RESULT_TARGET_FOLDER_FAILED, L"転送先のフォルダ－作成に失敗しました。"},
    {IDS_RESULT_DELETE_FAILED, L"ファイル %s の削除に失敗しました。"},
    {IDS_RESULT_TARGET_COPY_FAILED, L"転送先へのファイルコピーに失敗しました。"},
    {IDS_CLEAR_PRIVACY, L"プライバシー情報の消去(&P)..."},
    {IDS_PRIVACY_CLEARED, L"プライバシー情報を消去しました。"},
    {IDS_SELFUPDATE_FAILED, L"TAVRINオンラインアップデート for Norrel 管理ツールのアップデートに失敗しました。"},
    {IDS_SET_TARGET_FAILED, L"配信先の設定に失敗しました。"},
    {IDS_BROWSE_TARGET_TITLE, L"アップデートモジュールの配信先となるフォルダ－を指定してください。"},
    {IDS_TIP_TITLE, L"TAVRIN オンラインアップデート for Norrel 管理ツール"},
    {IDS_NO_TARGET_FOLDER,
     L"配信先のディレクトリが設定されていません。\nオプションより配信先のディレクトリを設定してから、もう一度実行してください。"},
    {IDS_SETTINGS_DISTRIBUTED, L"設定の反映が終わりました。"},
    {IDS_SETTINGS_DISTRIBUTE_FAILED,
     L"設定を共有フォルダ－に反映できませんでした。共有フォルダ－の設定を確認の上、もう一度実行してください。"},
    {IDS_SELFUPDATE_AVAILABLE, L"・TAVRINオンラインアップデート for Norrel 管理ツールのアップデートモジュールがあります。"},
    {IDS_NEW_MODULES_FORMAT, L"・新しいアップデートモジュールが%d件あります。"},
    {IDS_BALLOON_CLICK_HERE, L"こちらをクリックし、内容を確認してください。"},
    {IDS_SEARCHING_TRY_LATER, L"アップデート情報をチェック中です。もうしばらくしてから実行してください。"},
    {IDS_TIP_SEARCHING, L"アップデート情報をチェック中です。"},
    {IDS_RESULT_BAD_SIGNATURE, L"ファイルの署名が不正です。"},
    {IDS_MACHINE_DATA_MISSING,
     L"管理ツールの共通データフォルダー「%s」がありません。パッケージをインストールするか、"
     L"scripts/install-machine-data.sh で作成してください。"},
    {IDS_NOT_ADMINISTRATOR,
     L"%s さんは管理者グループ「%s」のメンバーではないため、管理ツールを使用できません。"
     L"「sudo adduser %s %s」を実行してから、ログインし直してください。"},
    {IDS_BALLOON_RUN_FAILED, L"・前回のアップデートモジュールの自動配信に失敗しました。"},
    {IDS_BALLOON_STALE, L"・配信先のアップデートモジュールが長い間更新されていません。"},
    {IDS_TIP_RUN_FAILED, L"前回の自動配信に失敗しました。"},
    {IDS_TIP_STALE, L"配信先のアップデートモジュールが古くなっています。"},
    {IDS_RESULT_WAITING_SOAK, L"パイロット配信先での確認期間が終わるまで、配信を待機しています。"},
    {IDS_RESULT_PINNED, L"ロールバックにより固定されているため、配信しませんでした。"},
    {IDS_DISTRIBUTION_HALTED,
     L"配信は停止されています。\n停止を解除してから、もう一度実行してください。"},
    {IDS_TIP_HALTED, L"配信は停止されています。"},
};

// Relies on the ascending order of the table: an entry added out of place can be missed although
// it is there. The order follows the numeric values of the ids, not their names. The returned
// pointer leads into the table and stays valid; null means the id is unknown.
const Entry* Find(UINT id) {
  auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                             [](const Entry& e, UINT key) { return e.id < key; });
  // The search stops at the first id that is not below the key, so an unknown id lands on its next
  // higher neighbour or on the end. With ids 10, 20 and 30, a key of 25 stops at 30 and fails the
  // comparison, while 31 reaches the end, which must be ruled out before the entry is read.
  return (it != std::end(kStrings) && it->id == id) ? it : nullptr;
}

}  // namespace

// The caller gets its own copy. An unknown id raises no error, so a forgotten table entry shows up
// as blank text.
std::wstring LoadString(UINT id) {
  const Entry* e = Find(id);
  return e ? std::wstring(e->text) : std::wstring();
}

// Tells a missing id from an entry with empty text, which LoadString cannot, and copies no string.
bool HasString(UINT id) { return Find(id) != nullptr; }

// Constants at namespace scope are private to their source file by default; the extern
// declarations in the included header are what let other files link to these.
const wchar_t* const kAboutCaption = L"バージョン情報 - TAVRINオンラインアップデート for Norrel 管理ツール";
const wchar_t* const kAboutProductLine = L"アップデートツール TAVRINオンラインアップデート for Norrel 管理ツール";
const wchar_t* const kAboutNoticeLine = L"Copyright (C) Corvane. All rights reserved.";
// CAboutDialog shows this only until OnInitDialog sets the real text, which is built from
// IDS_VERSION_FORMAT and its two placeholders, not from this string.
const wchar_t* const kAboutVersionPlaceholder = L"バージョン：%s";
const wchar_t* const kSearchDialogText = L"アップデートを検索しています。";
const wchar_t* const kSelfUpdateDialogCaption = L"TAVRINオンラインアップデート for Norrel 管理ツール";
const wchar_t* const kConfirmUpdateSelfFound =
    L"TAVRINオンラインアップデート for Norrel 管理ツールの最新版の\nアップデートモジュールが見つかりました。";
const wchar_t* const kConfirmUpdateSelfQuestion = L"今すぐダウンロードしてアップデートを実行しますか？";
const wchar_t* const kConfirmUpdateSelfVersion = L"アップデート後のバージョン：";
const wchar_t* const kConfirmUpdateSelfInfo = L"アップデートモジュールの情報(&I)";
const wchar_t* const kYesButton = L"はい(&Y)";
const wchar_t* const kNoButton = L"いいえ(&N)";
const wchar_t* const kDownloadSelfUpdateText = L"アップデートファイルをダウンロードしています。";
const wchar_t* const kAbortButton = L"中止(&C)";
const wchar_t* const kOkButton = L"OK";
const wchar_t* const kMenuOpenMain = L"メイン画面を開く...(&M)";
const wchar_t* const kMenuExit = L"終了(&X)";

}  // namespace res
