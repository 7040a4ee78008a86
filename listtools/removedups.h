#pragma once

#include <QStringList>

namespace gleanwell {

// Keeps the first of every group of entries that are equal without regard to
// letter case, written as it was, in the original order. Empty entries are
// never compared and all stay. Whole texts are compared, whatever their length.
// Linear time: a set of the case-folded texts seen so far.
void RemoveDupsFromList(QStringList &list);

} // namespace gleanwell
