// What the administrator's per-user registry says about many modules at
// once, each read from the hive one time: which update-information keys are
// target products (CTargetKeys) and which modules carry a delivery mark
// (CDeliveryMarks). A search of thousands of modules looks each module up
// here instead of reading the hive per module.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

class CTargetKeys {
 public:
  // HKCU ...\Target as it is now; a missing key holds no targets.
  static CTargetKeys Read();
  // Whether the key holds a REG_DWORD value of this name; an empty key is
  // never a target.
  bool Contains(const std::wstring& key) const;

 private:
  platform::RegKeyValues m_values;
};

class CDeliveryMarks {
 public:
  // HKCU ...\Delivery as it is now; a missing key holds no marks.
  static CDeliveryMarks Read();
  // Whether the module with this id carries a mark.
  bool IsDelivered(std::uint64_t id) const;
  // The rule for one value: a REG_DWORD (four bytes) with non-zero data.
  static bool IsMark(const platform::RegValue* value);

 private:
  platform::RegKeyValues m_values;
};
