// The ANSI code page (CP_ACP): the encoding of the log, the distribution
// table and the XML files. A setting; CP932 unless the environment variable
// VESKA_ANSI_CODEPAGE or the machine setting names another iconv charset.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The iconv name of the ANSI code page, e.g. "CP932".
const std::string& AnsiCodePage();
// For tests: override the code page of this process.
void SetAnsiCodePage(std::string name);

// WideCharToMultiByte(CP_ACP): characters without a mapping become the code
// page's default character ("?"). Never fails.
std::string WideToAnsi(std::wstring_view text);
// The same, appended to out.
void AppendWideToAnsi(std::wstring_view text, std::string& out);
// MultiByteToWideChar(CP_ACP): each invalid byte becomes the default
// character L'?'. Conversion stops at the end of the view, not at a NUL.
// Never fails.
std::wstring AnsiToWide(std::string_view bytes);
// The same, assigned to out (its storage is reused when large enough).
void AnsiToWide(std::string_view bytes, std::wstring& out);
// Whether the code page maps every ASCII byte (1-0x7f) to the same character
// and back, so that pure ASCII text can be widened or narrowed by copying.
bool AnsiKeepsAscii();

}  // namespace platform
