#pragma once

#include <QString>

#include <functional>

#include <QIODevice>

namespace gleanwell {

// How a save went: ok, or why not, in words for the user.
struct SaveResult
{
    bool ok = false;
    QString error;

    static SaveResult success() { return {true, {}}; }
    static SaveResult failure(const QString &why) { return {false, why}; }
};

// Writes a file whole or not at all: through a temporary file that replaces
// the one at path only when every byte has gone to disk. write() returns
// false on a failed or short write.
SaveResult saveWhole(const QString &path, const std::function<bool(QIODevice &)> &write);

} // namespace gleanwell
