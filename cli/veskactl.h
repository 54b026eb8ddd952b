// veskactl: the subcommands of the command-line front end. Each returns a
// program-wide result code (common/base/result_codes.h), which is the exit
// code.
#pragma once

int RunVeskactl(int argc, char** argv);
