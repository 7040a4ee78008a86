#pragma once

namespace gleanwell::cli {

enum ExitCode { Done = 0, FileError = 1, UsageError = 2, Cancelled = 130 };

// Runs one command line, argv as main() has it, and returns the exit code.
// The value of --proxy is blanked in argv once read, so that the process
// list does not show it.
int run(int argc, char **argv);

} // namespace gleanwell::cli
