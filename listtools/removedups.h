#pragma once

#include <QStringList>
#include <QVector>

namespace gleanwell {

// Keeps the first of every group of entries that are equal without regard to
// letter case, written as it was, in the original order. Empty entries are
// never compared and all stay. Whole texts are compared, whatever their length.
// Linear time: a set of the case-folded texts seen so far, under a hash
// keyed anew for every call, so that no list can be made to be slow.
struct DuplicateRemovalStats
{
    qint64 textComparisons = 0; // entries whose texts had to be compared
};
// keptIndices, when given, receives where each surviving entry stood before.
void removeDuplicatesIgnoringCase(QStringList &list, DuplicateRemovalStats *stats = nullptr,
                                  QVector<qsizetype> *keptIndices = nullptr);

} // namespace gleanwell
