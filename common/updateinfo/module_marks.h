// What the administrator's per-user registry says about modules: which
// update-information keys are target products (CTargetKeys) and which modules
// carry a delivery mark (CDeliveryMarks). A search of thousands of modules
// reads each key from the hive one time and looks each module up here instead
// of reading the hive per module.
//
// The delivery marks live here alone: HKCU ...\1.0\Delivery, one value per
// delivered module, named by its upper-case id text (FormatIdUpper), REG_DWORD
// 1. A value counts as a mark when it is a REG_DWORD with non-zero data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

  // One module's mark, read from the hive now.
  static bool IsMarked(std::uint64_t id);
  // Marks one module (the key is created when needed); the system's code.
  static LONG Mark(std::uint64_t id);
  // Makes the marks exactly these modules, in one change of the hive: a
  // reader sees the old marks or the new ones, never none in between.
  static LONG Replace(const std::vector<std::uint64_t>& ids);

 private:
  platform::RegKeyValues m_values;
};
