// The updater runs as root on an instruction file that a user wrote, so the
// file is untrusted input: before anything of it is used, every field must
// be what the management tool writes for its own update.
//
//   Key      exactly "veskamanager"
//   Args     exactly "/S /N"
//   ID       not 0
//   Name, Caption   without control characters
//   File     an absolute path whose file name is "Setup.exe"
//   Package  an absolute path (the signed package, verified again before use)
// Paths hold no control characters either.
#pragma once

#include "common/self_update_info.h"

// Null when the instructions are accepted, else why they are refused.
const wchar_t* SelfUpdateInstructionsRefusal(const CSelfUpdateInfo& info);
