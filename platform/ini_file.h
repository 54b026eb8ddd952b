// The text of one ini file and the Windows profile rules on it:
//   - "[name]" starts a section; names of sections and keys are trimmed and
//     compare case-insensitively; the first section of a name is the one used;
//   - "key=value": the value is trimmed of blanks and one pair of matching
//     surrounding quotes (" or ') is removed;
//   - a line without "=" is a key without a value (lookups give the default);
//   - lines starting with ';' are comments; unknown lines are kept as they are.
// Changes keep every other line byte for byte; new sections go at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniText {
 public:
  IniText() = default;
  explicit IniText(std::wstring_view text);

  // The value of key in section; false when there is none.
  bool Get(std::wstring_view section, std::wstring_view key, std::wstring* value) const;
  std::vector<std::wstring> SectionNames() const;
  std::vector<std::wstring> KeyNames(std::wstring_view section) const;

  // False (and nothing changed) for names or values that the text form
  // cannot hold: line breaks anywhere, '=' in a key, ']' in a section name,
  // an empty section or key name.
  bool Set(std::wstring_view section, std::wstring_view key, std::wstring_view value);
  bool DeleteKey(std::wstring_view section, std::wstring_view key);
  bool DeleteSection(std::wstring_view section);

  // Lines joined with CRLF (the file's end gets one too).
  std::wstring Text() const;
  bool Empty() const { return lines_.empty(); }

  static bool IsBlank(wchar_t c);
  static std::wstring_view Trim(std::wstring_view s);

 private:
  // Index of the first header line of section, or npos.
  std::size_t FindSection(std::wstring_view section) const;
  // Index just past the section's last line (the next header or the end).
  std::size_t SectionEnd(std::size_t header) const;
  // Index of the key's line in the section, or npos.
  std::size_t FindKey(std::size_t header, std::wstring_view key) const;

  std::vector<std::wstring> lines_;
};

// Bytes of an ini file as text: UTF-16LE when it starts with its BOM,
// else the ANSI code page. utf16 tells which, to write it back the same way.
std::wstring DecodeIniBytes(const std::uint8_t* bytes, std::size_t size, bool* utf16);
std::string EncodeIniText(const std::wstring& text, bool utf16);

}  // namespace platform
