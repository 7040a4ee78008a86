#include "saveresult.h"

#include <QSaveFile>

namespace gleanwell {

SaveResult saveWhole(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return SaveResult::failure(file.errorString());
    if (!write(file) || !file.flush()) {
        // A short write without an error of its own is a full disk.
        const QString why = file.error() != QFileDevice::NoError ? file.errorString()
                                                                 : QStringLiteral("the disk may be full");
        file.cancelWriting();
        return SaveResult::failure(why);
    }
    if (!file.commit())
        return SaveResult::failure(file.errorString());
    return SaveResult::success();
}

} // namespace gleanwell
