#include "common/updateinfo/module_marks.h"

#include <algorithm>

#include "common/base/registry_keys.h"
#include "common/updateinfo/update_info_element.h"

CTargetKeys CTargetKeys::Read() {
  CTargetKeys keys;
  keys.m_values.Read(HKEY_CURRENT_USER, kTargetKey);
  return keys;
}

bool CTargetKeys::Contains(const std::wstring& key) const {
  if (key.empty()) return false;
  const platform::RegValue* value = m_values.Find(key);
  return value && value->type == REG_DWORD;
}

CDeliveryMarks CDeliveryMarks::Read() {
  CDeliveryMarks marks;
  marks.m_values.Read(HKEY_CURRENT_USER, kDeliveryKey);
  return marks;
}

bool CDeliveryMarks::IsDelivered(std::uint64_t id) const {
  if (m_values.Count() == 0) return false;
  return IsMark(m_values.Find(FormatIdUpper(id)));
}

bool CDeliveryMarks::IsMark(const platform::RegValue* value) {
  if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) return false;
  return std::any_of(value->data.begin(), value->data.end(), [](BYTE b) { return b != 0; });
}
