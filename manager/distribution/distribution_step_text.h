// The texts of a distribution run's steps as its progress list shows them
// (the progress dialog and veskactl distribute): the row of each step and
// the result text of each result code.
#pragma once

#include <string>

#include "platform/win32.h"

// The string-table id of the message for a step's result code.
UINT DistributionResultMessageId(int code);
// That message; for 23 filled with the path of DistributionInfo.tbl in
// deliveryFolder (the folder of the row).
std::wstring DistributionResultText(int code, const std::wstring& deliveryFolder);

// Row texts: "ダウンロード：" and the module's name; the local cache and
// table step; "配信:" and the delivery folder.
std::wstring DistributionDownloadRowText(const std::wstring& moduleName);
std::wstring DistributionCacheRowText();
std::wstring DistributionDeliveryRowText(const std::wstring& folder);
