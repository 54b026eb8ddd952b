// The download half of the key table: fetch the signed cabinet, expand it
// and parse the table it carries.
#include "common/updateinfo/url_type_map.h"
#include "manager/net/http_accessor.h"
#include "manager/updateinfo/update_info_key_table.h"

int CUpdateInfoKeyTableManager::Download(CWorkerObserver* owner, const std::wstring& address,
                                         CDownloadProgress* progress) {
  if (address.empty()) return kMissingArgument;
  CHttpAccessor accessor;
  std::wstring tblPath;
  int rc = DownloadUpdateInfoCab(&accessor, address.c_str(), owner, &tblPath, progress);
  if (rc != 0) return rc;
  return ParseFile(tblPath, true);
}

int CUpdateInfoKeyTableManager::DownloadDefault(CWorkerObserver* owner, CDownloadProgress* progress) {
  return Download(owner, GetURLTypeMap().GetKeyTableUrl(), progress);
}
