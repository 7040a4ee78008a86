#pragma once

#include <QString>

#include <functional>

#include <QIODevice>

namespace gleanwell {

// How a save went: ok, or why not, in words for the user. A workbook also
// tells how many of its cells were cut to fit the format.
struct SaveResult
{
    bool ok = false;
    QString error;
    int cutCells = 0;

    static SaveResult success() { return {true, {}, 0}; }
    static SaveResult failure(const QString &why) { return {false, why, 0}; }
};

// The one way every output of the program is written, by what the name
// points at:
// - a regular file, or a name not yet taken: written whole or not at all,
//   through a temporary file in the same folder that replaces the file only
//   when every byte has gone to disk. An existing file keeps its permission
//   bits (and owner and group where the process may set them); a new file
//   gets the mode the umask allows.
// - a symbolic link, or a chain of them: the file it finally points to is
//   written that way, in that file's folder, and the link stays; a link to a
//   name not yet taken creates that file.
// - a device, FIFO or socket: written in place, never removed or replaced.
// - a folder, or a name whose folder does not exist: refused, nothing made.
// write() returns false on a failed or short write.
// The file that the standard output or error stream already writes to
// (/dev/stdout, a shell's "> file") is written through that stream instead.
SaveResult saveWhole(const QString &path, const std::function<bool(QIODevice &)> &write);

// Why saveWhole(path) would be refused before it writes anything (a folder,
// a missing folder, a loop of links); empty when it would go ahead.
QString outputProblem(const QString &path);

// Removes the temporary file of a save in progress. Safe in a signal handler.
void removeUnfinishedOutput() noexcept;

} // namespace gleanwell
