// What the subcommands of veskactl share: argument lists, UTF-8 and wide
// text, failure and usage output, the search and the target keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/strformat.h"
#include "platform/win32.h"

class CCliObserver;
class QCommandLineParser;
class CUpdateInfoManager;

namespace cli {

using Args = std::vector<std::string>;

inline std::string U8(const std::wstring& s) { return platform::ToUtf8(s); }
inline std::wstring W(const std::string& s) { return platform::FromUtf8(s); }

// "veskactl: WHAT: <text of code> (code)" on stderr; returns code.
int Fail(int code, const std::string& what);
// "veskactl: WHAT: <text of code> (code): CAUSE" on stderr; returns code.
int FailBecause(int code, const std::string& what, const std::wstring& cause);
// The help text on stdout when asked for (0), else on stderr (2).
int Usage(const char* text, bool asked);
// "veskactl COMMAND: WHAT" and the help text on stderr; returns 2.
int UsageError(const char* command, const std::string& what, const char* help);

// Parses a subcommand's arguments with parser (its options added); on a
// usage error says which argument was wrong (UsageError) and gives false
// with *code = 2.
bool ParseOptions(QCommandLineParser& parser, const char* command, const Args& a, const char* help, int* code);

// Runs the search into manager with observer (progress on stderr); 0, or
// the failure's code after saying why on stderr.
int SearchUpdateInfo(CUpdateInfoManager* manager, CCliObserver* observer, const char* command);

// The update-information keys under Target (REG_DWORD values).
std::vector<std::wstring> TargetKeys();
bool IsTargetKey(const std::wstring& key);

// "--wait N" at a[*i]: true when a[*i] is --wait; then *i moves past N and
// *waitMs is N seconds in milliseconds, or *error says why N is not a number
// of seconds (and *waitMs is unchanged).
bool ParseWait(const Args& a, std::size_t* i, DWORD* waitMs, std::string* error);
// Why a[i] is no argument of a command that takes none of that form:
// "unknown option --x" for an option, else "unexpected argument x".
std::string BadArgument(const std::string& arg);
// Why a command that needs the distribution lock gave up (29).
extern const char kBusyText[];

// Shows prompt on stderr and reads one line from stdin; without echo when
// hidden (turned off before the prompt shows, so that nothing typed after it
// is echoed). False at end of input.
bool ReadTerminalLine(const std::string& prompt, bool hidden, std::string* out);

// "1234abcd" (1 to 16 hexadecimal digits, either case) as an id.
bool ParseModuleId(const std::string& text, std::uint64_t* id);

}  // namespace cli

// The subcommands in files of their own.
int DistributeCommand(const cli::Args& args);
int VerifyCommand(const cli::Args& args);
int StatusCommand(const cli::Args& args);
int PruneCommand(const cli::Args& args);
int ConfigCommand(const cli::Args& args);
int AlertCommand(const cli::Args& args);
int ProxyAccountCommand(const cli::Args& args);
extern const char kDistributeHelp[];
extern const char kVerifyHelp[];
extern const char kStatusHelp[];
extern const char kPruneHelp[];
extern const char kConfigHelp[];
extern const char kAlertHelp[];
// Kept generations, rings, promotion, rollback and the halt.
int HistoryCommand(const cli::Args& args);
int HaltCommand(const cli::Args& args);
int ResumeCommand(const cli::Args& args);
int PromoteCommand(const cli::Args& args);
int RollbackCommand(const cli::Args& args);
int UnpinCommand(const cli::Args& args);
// folders ring N pilot|broad (args: N and the ring).
int FolderRingCommand(const std::vector<std::string>& args, const char* help);
extern const char kHistoryHelp[];
extern const char kHaltHelp[];
extern const char kResumeHelp[];
extern const char kPromoteHelp[];
extern const char kRollbackHelp[];
extern const char kUnpinHelp[];
extern const char kProxyAccountHelp[];
