// CSelfUpdateInfo: the self-update instruction file. VESKAManager writes it
// next to the extracted installer; Renewgate reads it and runs the installer
// it names. The file is a profile (ini) file with one section "KOVAManager",
// written through the platform's profile functions and read once, through
// a descriptor that follows no link and never blocks, with every value
// taken from that one reading (platform::ReadProfileFileOnce).
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class IniText;
}

// Section and keys of the file.
inline constexpr const wchar_t* kSelfUpdateInfoSection = L"KOVAManager";
inline constexpr const wchar_t* kSelfUpdateInfoKeyName = L"Name";
inline constexpr const wchar_t* kSelfUpdateInfoKeyFile = L"File";
inline constexpr const wchar_t* kSelfUpdateInfoKeyArgs = L"Args";
inline constexpr const wchar_t* kSelfUpdateInfoKeyId = L"ID";
inline constexpr const wchar_t* kSelfUpdateInfoKeyKey = L"Key";
inline constexpr const wchar_t* kSelfUpdateInfoKeyCaption = L"Caption";
// Optional: the signed package the installer was expanded from. The updater
// verifies it again and runs the installer from its own expansion; readers
// that do not know the key ignore it.
inline constexpr const wchar_t* kSelfUpdateInfoKeyPackage = L"Package";
// Optional: the vendor-signed update-information cabinet that offered the
// module. The updater verifies it again and runs only a package that it
// offers as the management tool's module (same id and size, newer version).
inline constexpr const wchar_t* kSelfUpdateInfoKeyUpdateInfo = L"UpdateInfo";

// What the management tool writes for its own update.
inline constexpr const wchar_t* kSelfUpdateInstallerName = L"Setup.exe";
inline constexpr const wchar_t* kSelfUpdateInstallerArgs = L"/S /N";
inline constexpr const wchar_t* kSelfUpdateKey = L"veskamanager";

// Longest value read back (one less than the read buffer).
inline constexpr std::size_t kSelfUpdateInfoMaxValue = 1023;

class CSelfUpdateInfo {
 public:
  CSelfUpdateInfo() = default;
  virtual ~CSelfUpdateInfo() = default;

  // 1 when Name, File, ID, Key and Caption were all read (each with at least
  // one character; Args, Package and UpdateInfo may be missing). Reading stops at the
  // first required key that is missing or empty; the fields read so far keep
  // their values. With deleteAfter the file is deleted whatever the outcome.
  // A FIFO, device, folder or symbolic link is not read (0).
  virtual int ReadIni(const wchar_t* path, bool deleteAfter);
  // The same from text already read.
  virtual int ReadIniText(const platform::IniText& ini);
  // Writes Name, File, Args, ID, Key, Caption (and Package and UpdateInfo
  // when set) in this
  // order; 0 at the first write that fails, 1 after the last. With
  // deleteFirst an existing file is deleted first.
  virtual int WriteIni(const wchar_t* path, bool deleteFirst) const;

  // Setters given no text (null) leave the field unchanged.
  virtual void SetName(const wchar_t* text);
  virtual void GetName(std::wstring& out) const { out = m_name; }
  virtual void SetInstallerPath(const wchar_t* text);
  virtual void GetInstallerPath(std::wstring& out) const { out = m_file; }
  virtual void SetArgs(const wchar_t* text);
  virtual void GetArgs(std::wstring& out) const { out = m_args; }
  // Base 16 as wcstoull ("FF", "0xff", " ff" give 255; no digits give 0).
  virtual void SetIdText(const wchar_t* text);
  virtual void SetId(std::uint64_t id) { m_id = id; }
  // Exactly 16 lower-case hexadecimal digits.
  virtual void GetIdText(std::wstring& out) const;
  virtual std::uint64_t GetId() const { return m_id; }
  virtual void SetKey(const wchar_t* text);
  virtual void GetKey(std::wstring& out) const { out = m_key; }
  // The text after the first "(" of the name without its last character
  // (the closing parenthesis is assumed); empty without "(".
  virtual void GetVersionText(std::wstring& out) const;
  virtual void SetCaption(const wchar_t* text);
  virtual void GetCaption(std::wstring& out) const { out = m_caption; }
  virtual void SetPackagePath(const wchar_t* text);
  virtual void GetPackagePath(std::wstring& out) const { out = m_package; }
  virtual void SetUpdateInfoPath(const wchar_t* text);
  virtual void GetUpdateInfoPath(std::wstring& out) const { out = m_updateInfo; }

 private:
  std::uint64_t m_id = 0;
  std::wstring m_name;
  std::wstring m_file;
  std::wstring m_args;
  std::wstring m_key;
  std::wstring m_caption;
  std::wstring m_package;
  std::wstring m_updateInfo;
};
