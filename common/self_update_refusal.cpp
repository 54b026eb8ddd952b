#include "common/self_update_refusal.h"

#include <vector>

#include "common/base/registry_keys.h"
#include "common/self_update_exit_codes.h"
#include "platform/crypt.h"
#include "platform/fileutil.h"
#include "platform/registry.h"
#include "platform/strformat.h"

namespace {

// More than any update information the vendor publishes.
constexpr std::uint64_t kMaxUpdateInfoBytes = 64ull << 20;

struct Refusal {
  DWORD code;
  const wchar_t* text;
  const wchar_t* message;
};

constexpr Refusal kRefusals[] = {
    {kSelfUpdateExitNoInstructions, L"the instruction file was refused",
     L"更新の指示ファイルを読めないか、その内容が受け付けられませんでした。"},
    {kSelfUpdateExitNotOffered,
     L"the package is not the update that the vendor's signed update information offers, or not newer than the "
     L"installed version",
     L"更新パッケージが、署名されたアップデート情報の提供する更新と一致しないか、インストール済みのバージョンより新しくありません。"},
    {kSelfUpdateExitPackageRefused, L"the package's signature or contents were refused",
     L"更新パッケージの署名または内容が受け付けられませんでした。"},
};

const Refusal* Find(DWORD code) {
  for (const Refusal& r : kRefusals)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

const wchar_t* SelfUpdateRefusalText(DWORD exitCode) {
  const Refusal* r = Find(exitCode);
  return r ? r->text : nullptr;
}

const wchar_t* SelfUpdateRefusalMessage(DWORD exitCode) {
  const Refusal* r = Find(exitCode);
  return r ? r->message : nullptr;
}

std::wstring SelfUpdateInfoDigest(const std::wstring& path) {
  std::vector<std::uint8_t> bytes;
  if (path.empty() || !platform::ReadWholeFile(path, &bytes, kMaxUpdateInfoBytes)) return std::wstring();
  try {
    return platform::FromUtf8(platform::Sha256Hex(bytes.data(), bytes.size()));
  } catch (...) {
    return std::wstring();
  }
}

bool CSelfUpdateRefusal::Read(CSelfUpdateRefusal* out) {
  if (!out) return false;
  CSelfUpdateRefusal r;
  if (platform::RegReadString(HKEY_CURRENT_USER, kRefusedSelfUpdateKey, L"ID", &r.idText) != ERROR_SUCCESS ||
      r.idText.empty() ||
      platform::RegReadDword(HKEY_CURRENT_USER, kRefusedSelfUpdateKey, L"Reason", &r.reason) != ERROR_SUCCESS)
    return false;
  platform::RegReadString(HKEY_CURRENT_USER, kRefusedSelfUpdateKey, L"UpdateInfo", &r.updateInfoDigest);
  platform::RegReadString(HKEY_CURRENT_USER, kRefusedSelfUpdateKey, L"Time", &r.time);
  *out = std::move(r);
  return true;
}

LONG CSelfUpdateRefusal::Write() const {
  const DWORD code = reason;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&code);
  return platform::RegReplaceKey(
      HKEY_CURRENT_USER, kRefusedSelfUpdateKey,
      {{L"ID", {REG_SZ, platform::RegStringData(idText)}},
       {L"UpdateInfo", {REG_SZ, platform::RegStringData(updateInfoDigest)}},
       {L"Reason", {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(code))}},
       {L"Time", {REG_SZ, platform::RegStringData(time)}}});
}

void CSelfUpdateRefusal::Clear() { platform::RegDeleteTree(HKEY_CURRENT_USER, kRefusedSelfUpdateKey); }
