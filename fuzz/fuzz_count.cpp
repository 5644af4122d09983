// The count typed into rollcall's entry.
#include "rollcall/count_parsing.h"

#include <cstdint>
#include <cstdlib>

// Decodes arbitrary bytes as UTF-8, parses the text and aborts when an accepted count lies outside
// 0 to MAX_COUNT; a rejected text passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const auto count = rollcall::parse_count(text); count && (*count < 0 || *count > rollcall::MAX_COUNT))
        std::abort();
    return 0;
}
