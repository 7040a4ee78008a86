#pragma once

#include <QStringList>
#include <QVarLengthArray>
#include <QVector>

#include <cstdint>
#include <memory>
#include <vector>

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

// The same rule for entries that come one after another, as a stream: only
// the case-folded texts of the entries kept so far are held, packed one after
// another (a byte a character where they are ASCII), with a table of where
// each one is.
class DuplicateFilter final
{
public:
    DuplicateFilter();
    // True for the first entry of its group (and for every empty entry).
    bool firstSeen(const QString &entry);

private:
    // A key in the store: its hash, its length (the top bit set for UTF-16),
    // then its characters.
    struct KeyHead
    {
        std::uint32_t hash;
        std::uint32_t length;
    };
    const char *keyAt(std::uint64_t ref) const;
    std::uint64_t store(std::uint32_t hash, std::uint32_t length, const void *data, std::size_t bytes);
    void grow();

    std::size_t m_seed;
    std::vector<std::uint64_t> m_table; // where each key is, plus one; 0: an empty slot
    std::size_t m_used = 0;
    // The keys, in blocks that never move once filled.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockUsed = 0;
    std::size_t m_blockSize = 0;
    QVarLengthArray<char16_t, 128> m_key;
    QVarLengthArray<char, 128> m_narrow;
};

} // namespace gleanwell
