#pragma once

#include <QString>

namespace gleanwell {

// How a save went: ok, or why not, in words for the user.
struct SaveResult
{
    bool ok = false;
    QString error;

    static SaveResult success() { return {true, {}}; }
    static SaveResult failure(const QString &why) { return {false, why}; }
};

} // namespace gleanwell
