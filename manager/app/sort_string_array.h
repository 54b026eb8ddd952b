// SortStringArray: sorts product names in place, ascending by ordinal
// comparison of UTF-16 code units (case-sensitive, no locale), Shell sort
// with the gap halved from count / 2 down to 1.
#pragma once

#include <string>
#include <vector>

void SortStringArray(std::vector<std::wstring>& strings);
