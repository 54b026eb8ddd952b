/*
 * Reads and writes the per-user registry values that flag target keys and delivered modules.
 * Read() takes a snapshot that serves many Contains or IsDelivered lookups, while IsMarked, Mark
 * and Replace go to the registry on each call. A snapshot therefore does not show marks written
 * after it was taken.
 */
#include "common/updateinfo/module_marks.h"

#include <algorithm>
#include <utility>

#include "common/base/registry_keys.h"
#include "common/updateinfo/module_id.h"

namespace {

platform::RegValue MarkValue() {
  const DWORD one = 1;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&one);
  return platform::RegValue{REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(one))};
}

}  // namespace

CTargetKeys CTargetKeys::Read() {
  CTargetKeys keys;
  keys.m_values.Read(HKEY_CURRENT_USER, kTargetKey);
  return keys;
}

bool CTargetKeys::Contains(const std::wstring& key) const {
  // The registry uses the empty name for a key's default value, which must not pass for a target.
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
  // With no marks at all, the id need not be formatted for each lookup.
  if (m_values.Count() == 0) return false;
  return IsMark(m_values.Find(FormatIdUpper(id)));
}

bool CDeliveryMarks::IsMark(const platform::RegValue* value) {
  if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) return false;
  // Looks at single bytes, so the data needs no aligned DWORD read and byte order does not matter.
  return std::any_of(value->data.begin(), value->data.end(), [](BYTE b) { return b != 0; });
}

bool CDeliveryMarks::IsMarked(std::uint64_t id) {
  platform::RegValue value;
  if (platform::RegReadValue(HKEY_CURRENT_USER, kDeliveryKey, FormatIdUpper(id), &value) != ERROR_SUCCESS)
    return false;
  return IsMark(&value);
}

LONG CDeliveryMarks::Mark(std::uint64_t id) {
  return platform::RegWriteDword(HKEY_CURRENT_USER, kDeliveryKey, FormatIdUpper(id), 1);
}

LONG CDeliveryMarks::Replace(const std::vector<std::uint64_t>& ids) {
  std::vector<std::pair<std::wstring, platform::RegValue>> values;
  values.reserve(ids.size());
  const platform::RegValue mark = MarkValue();
  for (std::uint64_t id : ids) values.emplace_back(FormatIdUpper(id), mark);
  return platform::RegReplaceKey(HKEY_CURRENT_USER, kDeliveryKey, values);
}
