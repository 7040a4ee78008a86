// The page scanner against the rule it implements, written out plainly.
#include "pages/wordscanner.h"
#include "support/referencescan.h"

#include <QStringList>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    gleanwell::WordScanner whole;
    whole.feed(bytes.constData(), size);
    whole.finish();
    const QStringList found = whole.addresses();

    // The same page in pieces of a size the input chooses.
    const std::size_t piece = size ? 1 + data[0] % 17 : 1;
    gleanwell::WordScanner pieces;
    for (std::size_t at = 0; at < size; at += piece)
        pieces.feed(bytes.constData() + at, std::min(piece, size - at));
    pieces.finish();

    // The same again, letting go of every word longer than a few bytes and
    // reading it back from the page when it holds an address.
    gleanwell::WordScanner rereading;
    rereading.setLongWordLimit(1 + (size ? data[size - 1] % 9 : 0));
    rereading.setRereader([&bytes](std::uint64_t offset, char *out, std::size_t n) {
        if (offset + n > std::uint64_t(bytes.size()))
            return false;
        std::memcpy(out, bytes.constData() + offset, n);
        return true;
    });
    for (std::size_t at = 0; at < size; at += piece)
        rereading.feed(bytes.constData() + at, std::min(piece, size - at));
    rereading.finish();

    if (pieces.addresses() != found || rereading.addresses() != found || rereading.rereadFailed()
        || referenceScan(bytes) != found)
        std::abort();
    return 0;
}
