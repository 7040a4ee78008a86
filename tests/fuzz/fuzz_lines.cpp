// Reading lines straight from bytes gives what decoding and then splitting gives.
#include "pages/textfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (gleanwell::decodeLines(bytes) != gleanwell::splitLines(gleanwell::decodeText(bytes)))
        std::abort();
    return 0;
}
