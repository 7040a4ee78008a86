#pragma once

#include <QStringList>

namespace gleanwell::cli {

enum ExitCode { Done = 0, FileError = 1, UsageError = 2, Cancelled = 130 };

// Runs one command line (without the program name) and returns the exit code.
int run(const QStringList &arguments);

} // namespace gleanwell::cli
