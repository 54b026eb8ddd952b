/*
 * Decides whether a package is the one offered by vendor-signed update information, and answers
 * with a refusal text or null. OfferedModuleRefusal first establishes the cabinet: it copies it,
 * checks its signature and expands it. It then looks up the instruction's id in the table and
 * compares size and version, and only after that turns to the package's own signature and version
 * resource. The first failed check returns, so later steps can rely on the earlier ones.
 */
#include "updater/offered_module_check.h"

#include <algorithm>
#include <vector>

#include "common/package/expansion_limits.h"
#include "common/package/signature_check.h"
#include "common/updateinfo/update_info_element.h"
#include "common/updateinfo/update_info_file.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/cabinet.h"
#include "platform/fileutil.h"
#include "platform/pe_version_info.h"
#include "platform/private_folder.h"
#include "platform/sealed_copy.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace {

// IsSignatureRefusal compares this pointer, not the text, so a signature refusal must be returned
// through this constant. A separate literal with the same words need not be recognised.
constexpr const wchar_t* kNotSignedByVendor = L"the package is not signed by the vendor";

// The management tool's own update information inside its cabinet.
constexpr const wchar_t* kManagerInfoTable = L"nr_veskamanager.tbl";
// More than any update information the vendor publishes.
constexpr std::uint64_t kMaxUpdateInfoCabinetBytes = 64ull << 20;

bool ParseVersion(const std::wstring& text, std::vector<unsigned long>* parts) {
  parts->clear();
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
    // An empty group, as in "1..2" or after the last dot of "1.", is refused. Nine digits give at
    // most 999999999, which fits even a 32-bit unsigned long, so std::stoul cannot throw.
    if (end == at || end - at > 9) return false;
    parts->push_back(std::stoul(text.substr(at, end - at)));
    if (end == text.size()) return parts->size() <= 8;
    if (text[end] != L'.') return false;
    at = end + 1;
  }
}

}  // namespace

std::wstring InstalledProgramVersion() {
  return platform::Format(L"%d.%d.%d.%d", VESKA_VERSION_MAJOR, VESKA_VERSION_MINOR, VESKA_VERSION_PATCH,
                          VESKA_VERSION_TWEAK);
}

bool IsDottedVersion(const std::wstring& text) {
  std::vector<unsigned long> parts;
  return ParseVersion(text, &parts);
}

int CompareDottedVersions(const std::wstring& a, const std::wstring& b) {
  std::vector<unsigned long> x, y;
  if (!ParseVersion(a, &x) || !ParseVersion(b, &y)) return 0;
  const std::size_t n = std::max(x.size(), y.size());
  x.resize(n, 0);
  y.resize(n, 0);
  return x < y ? -1 : (x > y ? 1 : 0);
}

std::wstring OfferedProductName(const std::wstring& moduleName) {
  // Without a parenthesis find gives npos, and substr then keeps the whole name.
  std::wstring product = moduleName.substr(0, moduleName.find(L'('));
  while (!product.empty() && (product.back() == L' ' || product.back() == L'\t')) product.pop_back();
  return product;
}

const wchar_t* PackageVersionRefusal(const platform::CFileHandle& package, const std::wstring& product,
                                     const std::wstring& version) {
  platform::PeVersionInfo carried;
  if (!platform::ReadSignedPeVersionInfo(package, &carried) || !carried.hasFixedInfo)
    return L"the package carries no signed version information";
  // An empty product is refused by itself, so that an empty ProductName cannot count as a match.
  if (product.empty() || carried.Text(L"ProductName") != product) return L"the package is for another product";
  // CompareDottedVersions also gives 0 for text that is no version, which would pass as equal
  // here, so the offered version is tested first.
  if (!IsDottedVersion(version) || CompareDottedVersions(carried.ProductVersionText(), version) != 0)
    return L"the package's version is not the version offered";
  return nullptr;
}

const wchar_t* OfferedModuleRefusal(const CSelfUpdateInfo& info, const platform::CFileHandle& package,
                                    const std::wstring& installedVersion) {
  const std::uint64_t packageSize = package.Size();
  std::wstring path;
  info.GetUpdateInfoPath(path);
  if (path.empty() || path[0] != L'/') return L"no update information";
  platform::CSealedCopy cabinet;
  {
    // The file is needed only for copying. The signature check and the expansion both read the
    // sealed copy, so they see the same bytes even if the file at path changes.
    platform::CReadOnlyFile file;
    if (file.Open(path) != ERROR_SUCCESS || cabinet.CopyFrom(file, kMaxUpdateInfoCabinetBytes) != ERROR_SUCCESS)
      return L"the update information cannot be read";
  }
  if (!IsSignedByVendor(cabinet, GetExpectedPublisherName())) return L"the update information is not the vendor's";
  platform::CPrivateTempFolder folder;
  if (!folder.Create()) return L"no private folder for the update information";
  platform::CabinetResult expanded;
  if (platform::ExpandCabinet(cabinet, 0, cabinet.Size(), folder.Path(), &expanded,
                              GetExpansionLimits(ExpansionKind::UpdateInfo)) != ERROR_SUCCESS)
    return L"the update information cannot be expanded";
  if (std::find(expanded.files.begin(), expanded.files.end(), kManagerInfoTable) == expanded.files.end())
    return L"the update information is not the management tool's";

  const CURLTypeMap urlTypes;
  std::vector<CUpdateInfoElement> offered;
  CUpdateInfoFileReader::ReadFile(platform::JoinPath(folder.Path(), kManagerInfoTable), false, kSelfUpdateKey,
                                  std::wstring(), std::wstring(), &urlTypes,
                                  [&offered](CUpdateInfoElement& e) { offered.push_back(std::move(e)); });
  // If several entries carry the id, the first one decides; a later one is not tried when the
  // first fails a check below.
  const auto module = std::find_if(offered.begin(), offered.end(),
                                   [&info](const CUpdateInfoElement& e) { return e.GetId() == info.GetId(); });
  if (module == offered.end()) return L"the update information does not offer this id";
  if (module->GetSize() != packageSize) return L"the package is not the size offered";
  // A scratch object that serves only to let GetVersionText take the version out of the offered
  // module's name.
  CSelfUpdateInfo named;
  named.SetName(module->GetName().c_str());
  std::wstring version;
  named.GetVersionText(version);
  if (!IsDottedVersion(version) || CompareDottedVersions(version, installedVersion) <= 0)
    return L"the offered version is not newer than the installed one";
  // The version information is believed only under the vendor's signature.
  if (!IsSignedByVendor(package, GetExpectedPublisherName())) return kNotSignedByVendor;
  return PackageVersionRefusal(package, OfferedProductName(module->GetName()), version);
}

bool IsSignatureRefusal(const wchar_t* refusal) { return refusal == kNotSignedByVendor; }
