// CUpdateInfoElement: one update module as read from an update-information
// file; CUpdateInfoTargetElement: one of its target entries, carried unchanged
// into DistributionInfo.tbl. Both are values (copyable, deep copies).
//
// Ids have two text forms (module_id.h): 16 lower-case hex digits (logs,
// folders, the distribution table: GetIdText) and 16 upper-case hex digits
// (value names of the per-user delivery marks, module_marks.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/registry_keys.h"
#include "common/base/result_codes.h"
#include "common/updateinfo/module_id.h"
#include "common/updateinfo/tvs_xml.h"

class CURLTypeMap;

// Special update-information keys, compared exactly.
inline constexpr const wchar_t* kUpdateInfoKeyManager = L"veskamanager";
inline constexpr const wchar_t* kUpdateInfoKeyClient = L"veskaclient";
inline constexpr const wchar_t* kUpdateInfoKeyCommon = L"tavrincommon";

// HKEY_CURRENT_USER key of the delivery marks.
inline constexpr const wchar_t* kDeliveryRegistryKey = kDeliveryKey;

// Reads text the way wcstoull does (leading white space, a sign, a "0x" prefix
// in base 16; digits up to the first other character; none give 0; overflow
// gives the maximum). Null text gives 0.
std::uint64_t ReadUnsigned64(const wchar_t* text, int base);

// Result codes of the element readers.
enum : int {
  kUpdateInfoOk = kResultSuccess,
  kUpdateInfoMissingArgument = kResultMissingArgument,
  kUpdateInfoBadFile = kResultInfoParseFailed,
};

// A text that copies of elements share instead of each holding its own: the
// key, caption name, application name and product names are the same for
// every module of a file. The string is never changed once made, so copies
// on other threads may read it.
class CSharedText {
 public:
  CSharedText() = default;
  explicit CSharedText(const std::wstring& text);
  const std::wstring& Get() const { return m_text ? *m_text : EmptyString(); }
  bool IsEmpty() const { return !m_text; }
  // Takes value (null leaves the text unchanged); an equal value keeps the
  // string this text shares.
  void Assign(const wchar_t* value);
  void Clear() { m_text.reset(); }

 private:
  static const std::wstring& EmptyString();
  std::shared_ptr<const std::wstring> m_text;
};

// A module's address (its path or its information page): a text of its own
// (a local path, or an address set whole), or a URL type's template with
// the module's argument in place of its "%s", as CURLTypeMap::FormatUrl
// makes it. The template is shared by the modules of a file and the text is
// made when asked for: a list of 20,000 modules keeps 20,000 arguments
// rather than 40,000 whole addresses.
class CTypedAddress {
 public:
  struct Template {
    std::wstring before;  // the whole template when it takes no argument
    std::wstring after;
    bool takesArgument = false;
  };
  // The address text; null leaves it unchanged.
  void SetText(const wchar_t* text);
  void SetText(std::wstring text);
  // The template's address for argument (ignored when it takes none).
  void Set(std::shared_ptr<const Template> templ, std::wstring argument);
  void Clear();
  std::wstring Get() const;

 private:
  std::shared_ptr<const Template> m_template;  // null: m_text is the address
  std::wstring m_text;                         // the address, or the argument
};

// The attribute texts that the modules of one document repeat (types,
// folders, target file names, versions), decoded once and shared: raw bytes
// to text. Short values are kept in a table that holds their bytes itself,
// so that a lookup reads the table only.
class CUpdateInfoTextCache {
 public:
  // The attribute fields that remember the value they last read: a module's
  // type and the five texts of a target.
  static constexpr unsigned kFields = 6;

  // The trimmed attribute text, as CTvsXmlDocument::DecodeAttribute gives it;
  // false, leaving out unchanged, when it is blank. field (below kFields)
  // names the attribute: a value equal to that attribute's last one is
  // answered without a lookup.
  bool Attribute(std::string_view raw, CSharedText& out, unsigned field);

 private:
  static constexpr std::size_t kMaxBytes = 30;    // longer values are not kept
  static constexpr std::size_t kMaxTexts = 4096;  // nor values past this many
  struct Entry {
    CSharedText text;  // empty for a blank value
    std::uint8_t length = 0;
    bool used = false;
    char bytes[kMaxBytes];
  };
  // The value's entry, or the free entry where it belongs (open addressing;
  // the table is never full).
  Entry& Find(std::string_view raw);
  void Grow();

  std::vector<Entry> m_entries;  // a power of two of them
  std::size_t m_count = 0;
  std::size_t m_last[kFields] = {};  // entry + 1 of each field's last value, 0 for none
};

// The names a target entry is read with, looked up once per document, and
// the texts its entries repeat.
struct CUpdateInfoTargetAtoms {
  explicit CUpdateInfoTargetAtoms(CTvsXmlDocument& document);
  CTvsAtom target, type, folder, name, version, timestamp;
  mutable CUpdateInfoTextCache texts;
};

class CUpdateInfoTargetElement {
 public:
  CUpdateInfoTargetElement() = default;
  CUpdateInfoTargetElement(const CUpdateInfoTargetElement&) = default;
  CUpdateInfoTargetElement& operator=(const CUpdateInfoTargetElement&) = default;
  CUpdateInfoTargetElement(CUpdateInfoTargetElement&&) noexcept = default;
  CUpdateInfoTargetElement& operator=(CUpdateInfoTargetElement&&) noexcept = default;
  virtual ~CUpdateInfoTargetElement() = default;

  // Setters given null leave the field unchanged.
  virtual void SetType(const wchar_t* type);
  virtual const std::wstring& GetType() const { return m_type.Get(); }
  virtual void SetFolder(const wchar_t* folder);
  virtual const std::wstring& GetFolder() const { return m_folder.Get(); }
  virtual void SetName(const wchar_t* name);
  virtual const std::wstring& GetName() const { return m_name.Get(); }
  virtual void SetVersion(const wchar_t* version);
  virtual const std::wstring& GetVersion() const { return m_version.Get(); }
  virtual void SetTimestamp(const wchar_t* timestamp);
  virtual const std::wstring& GetTimestamp() const { return m_timestamp.Get(); }

  void SetType(const std::wstring& s) { SetType(s.c_str()); }
  void SetFolder(const std::wstring& s) { SetFolder(s.c_str()); }
  void SetName(const std::wstring& s) { SetName(s.c_str()); }
  void SetVersion(const std::wstring& s) { SetVersion(s.c_str()); }
  void SetTimestamp(const std::wstring& s) { SetTimestamp(s.c_str()); }

  // Reads a "target" element's attributes type, folder, name, version and
  // timestamp (each trimmed, empty when absent). 2 when an argument is
  // missing or the node is not a "target" element, else 0.
  int ParseFromNode(CTvsXmlDocument* document, const CTvsXmlNode* node);
  // The same with the names already looked up in the node's document.
  int ParseFromNode(const CUpdateInfoTargetAtoms& atoms, const CTvsXmlNode* node);

 private:
  // Shared: the entries of one file mostly repeat these texts.
  CSharedText m_type;
  CSharedText m_folder;
  CSharedText m_name;
  CSharedText m_version;
  CSharedText m_timestamp;
};

// The names a NorrelModule element is read with, looked up once per document.
struct CUpdateInfoModuleAtoms {
  explicit CUpdateInfoModuleAtoms(CTvsXmlDocument& document);
  CTvsAtom module, type, path, info, name, description, id, size, lastWriteTime, importance, compressionType;
  CUpdateInfoTargetAtoms target;
  // The template of a URL type in urlTypes, split once per document; null
  // for an unknown type.
  std::shared_ptr<const CTypedAddress::Template> UrlTemplate(const CURLTypeMap* urlTypes,
                                                             const std::wstring& type) const;

 private:
  struct CachedTemplate {
    const CURLTypeMap* urlTypes;
    std::wstring type;
    std::shared_ptr<const CTypedAddress::Template> templ;
  };
  mutable std::vector<CachedTemplate> m_templates;
};

class CUpdateInfoElement {
 public:
  CUpdateInfoElement() = default;
  CUpdateInfoElement(const CUpdateInfoElement&) = default;
  CUpdateInfoElement& operator=(const CUpdateInfoElement&) = default;
  CUpdateInfoElement(CUpdateInfoElement&&) noexcept = default;
  CUpdateInfoElement& operator=(CUpdateInfoElement&&) noexcept = default;
  virtual ~CUpdateInfoElement() = default;

  // String setters given null leave the field unchanged; getters give the field.
  virtual void SetProductNames(const wchar_t* names);
  virtual const std::wstring& GetProductNames() const { return m_productNames.Get(); }
  virtual void SetDescription(const wchar_t* description);
  virtual const std::wstring& GetDescription() const { return m_description; }
  virtual void SetName(const wchar_t* name);
  virtual const std::wstring& GetName() const { return m_name; }

  // "%d.%d.%d %d:%d" (year.month.day hour:minute, local time, text after the
  // minute ignored); sets the time only when all five numbers are present, in
  // range (year >= 1900, month 1-12, day 1-31, hour 0-23, minute 0-59) and the
  // local time can be represented (DST from the zone rules; the instant lies
  // within 1970-01-01 and 3000-12-31 UTC, the Windows calendar). Returns
  // whether the time was set.
  virtual bool SetLastWriteTimeText(const wchar_t* text);
  virtual void SetLastWriteTime(std::int64_t time);
  // The time as local time with a strftime-style format; empty when it cannot
  // be converted. An unset time (0) shows the local time of the epoch.
  virtual void FormatLastWriteTime(std::wstring& out, const wchar_t* format = L"%Y.%m.%d %H:%M") const;
  virtual std::int64_t GetLastWriteTime() const { return m_lastWriteTime; }

  // Base 16, as wcstoull ("0xff", " ff", "FF" all give 255; overflow gives
  // 0xffffffffffffffff; no digits give 0). Null leaves the id unchanged.
  virtual void SetIdText(const wchar_t* text);
  virtual void SetId(std::uint64_t id);
  // 16 lower-case hex digits.
  virtual std::wstring GetIdText() const;
  virtual std::uint64_t GetId() const { return m_id; }

  virtual void SetKey(const wchar_t* key);
  virtual const std::wstring& GetKey() const { return m_key.Get(); }

  // Base 10, as wcstoull. Null leaves the size unchanged.
  virtual void SetSizeText(const wchar_t* text);
  virtual void SetSize(std::uint64_t size);
  virtual std::uint64_t GetSize() const { return m_size; }

  virtual void SetInfo(const wchar_t* info);
  virtual std::wstring GetInfo() const { return m_info.Get(); }
  virtual void SetPath(const wchar_t* path);
  virtual std::wstring GetPath() const { return m_path.Get(); }
  virtual void SetCompressionType(const wchar_t* type);
  virtual const std::wstring& GetCompressionType() const { return m_compressionType; }

  // False only when HKCU ...\Delivery holds a REG_DWORD value named by the
  // upper-case id with non-zero data.
  virtual bool IsUndelivered() const;
  // True when the importance is empty or exactly "1".
  virtual bool IsStandardImportance() const;

  virtual void SetCaptionName(const wchar_t* name);
  virtual const std::wstring& GetCaptionName() const { return m_captionName.Get(); }
  virtual void SetType(const wchar_t* type);
  virtual const std::wstring& GetType() const { return m_type.Get(); }
  virtual void SetAppName(const wchar_t* name);
  virtual const std::wstring& GetAppName() const { return m_appName.Get(); }
  virtual void SetImportance(const wchar_t* importance);
  virtual const std::wstring& GetImportance() const { return m_importance; }

  virtual void AddTarget(const CUpdateInfoTargetElement& target);
  virtual std::size_t GetTargetCount() const { return m_targets.size(); }
  // The index must be below GetTargetCount (std::out_of_range otherwise).
  virtual const CUpdateInfoTargetElement& GetTarget(std::size_t index) const { return m_targets.at(index); }

  // Whether the path is a local file (a module next to a cached file).
  virtual bool IsLocalFile() const { return m_localFile; }
  // Writes the delivery mark (REG_DWORD 1); 0 or the system error code.
  virtual int MarkDelivered() const;

  // std::wstring conveniences for the setters above.
  void SetProductNames(const std::wstring& s) { SetProductNames(s.c_str()); }
  void SetDescription(const std::wstring& s) { SetDescription(s.c_str()); }
  void SetName(const std::wstring& s) { SetName(s.c_str()); }
  bool SetLastWriteTimeText(const std::wstring& s) { return SetLastWriteTimeText(s.c_str()); }
  void SetIdText(const std::wstring& s) { SetIdText(s.c_str()); }
  void SetKey(const std::wstring& s) { SetKey(s.c_str()); }
  void SetSizeText(const std::wstring& s) { SetSizeText(s.c_str()); }
  void SetInfo(const std::wstring& s) { SetInfo(s.c_str()); }
  void SetPath(const std::wstring& s) { SetPath(s.c_str()); }
  void SetCompressionType(const std::wstring& s) { SetCompressionType(s.c_str()); }
  void SetCaptionName(const std::wstring& s) { SetCaptionName(s.c_str()); }
  void SetType(const std::wstring& s) { SetType(s.c_str()); }
  void SetAppName(const std::wstring& s) { SetAppName(s.c_str()); }
  void SetImportance(const std::wstring& s) { SetImportance(s.c_str()); }
  void SetLocalFile(bool local) { m_localFile = local; }
  // The same texts shared with other elements (the modules of one file, one key).
  void SetKey(const CSharedText& key) { m_key = key; }
  void SetAppName(const CSharedText& name) { m_appName = name; }
  void SetCaptionName(const CSharedText& name) { m_captionName = name; }
  void SetProductNames(const CSharedText& names) { m_productNames = names; }
  const std::vector<CUpdateInfoTargetElement>& GetTargets() const { return m_targets; }
  // The upper-case id: the value name of the delivery mark.
  std::wstring GetDeliveryValueName() const { return FormatIdUpper(m_id); }

  // Reads a NorrelModule element of a downloaded file into this (empty)
  // element; path and info become addresses built by urlTypes. 2 when an
  // argument is missing or the node is not a NorrelModule element, else 0.
  int ParseFromNode(CTvsXmlDocument* document, const CTvsXmlNode* node, const CURLTypeMap* urlTypes);
  // The same for a cached file at filePath: path is the text taken as a file
  // name in filePath's folder (and marks the element as a local file). 2 also
  // when filePath is missing; 19 when the local path cannot be formed (path
  // too long, no folder, or a text that is absolute or leaves the folder).
  int ParseFromCachedNode(CTvsXmlDocument* document, const CTvsXmlNode* node, const CURLTypeMap* urlTypes,
                          const wchar_t* filePath);
  int ParseFromCachedNode(CTvsXmlDocument* document, const CTvsXmlNode* node, const CURLTypeMap* urlTypes,
                          const std::wstring& filePath) {
    return ParseFromCachedNode(document, node, urlTypes, filePath.c_str());
  }
  // Both with the names already looked up in the node's document (for the
  // modules of one file).
  int ParseFromNode(const CUpdateInfoModuleAtoms& atoms, const CTvsXmlNode* node, const CURLTypeMap* urlTypes);
  int ParseFromCachedNode(const CUpdateInfoModuleAtoms& atoms, const CTvsXmlNode* node, const CURLTypeMap* urlTypes,
                          const wchar_t* filePath);

 private:
  int ParseModule(const CUpdateInfoModuleAtoms& atoms, const CTvsXmlNode* node, const CURLTypeMap* urlTypes,
                  const wchar_t* cachedFilePath, bool cached);

  std::vector<CUpdateInfoTargetElement> m_targets;
  CSharedText m_productNames;
  std::wstring m_description;
  std::wstring m_name;
  std::int64_t m_lastWriteTime = 0;
  std::uint64_t m_id = 0;
  CSharedText m_key;
  std::uint64_t m_size = 0;
  CTypedAddress m_info;
  CTypedAddress m_path;
  std::wstring m_importance;
  CSharedText m_captionName;
  CSharedText m_type;  // shared, like the targets' texts
  CSharedText m_appName;
  std::wstring m_compressionType;
  bool m_localFile = false;
};
