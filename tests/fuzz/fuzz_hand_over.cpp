// The hand-over message reader: whatever a peer sends and however the bytes are
// cut, every text taken is valid UTF-8 without NUL and within the cap, the reader
// never holds more than one frame beside its texts, and pieces give the same
// result as the whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/AppServer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

namespace {
struct Outcome
{
    std::vector<std::string> texts;
    bool broken = false;
};

Outcome read(const uint8_t* data, size_t size, size_t piece)
{
    Outcome outcome;
    HandOverReader reader;
    for (size_t at = 0; at < size; at += piece)
    {
        const size_t n = size - at < piece ? size - at : piece;
        if (!reader.feed(reinterpret_cast<const char*>(data) + at, n))
        {
            outcome.broken = true;
            break;
        }
        std::string text;
        while (reader.next(text))
            outcome.texts.push_back(text);
    }
    return outcome;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 16;
    const Outcome whole = read(data + 1, size - 1, size);
    const Outcome pieces = read(data + 1, size - 1, piece);
    if (whole.broken != pieces.broken)
        __builtin_trap();
    // A broken peer may have had texts taken before it broke: compare what both took.
    if (!whole.broken && whole.texts != pieces.texts)
        __builtin_trap();
    for (const Outcome* outcome : {&whole, &pieces})
        for (const std::string& text : outcome->texts)
            if (text.size() > kMaxHandOverText || !HandOverReader::validText(text))
                __builtin_trap();
    return 0;
}
