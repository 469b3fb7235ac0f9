// The ranges of a file saved in the download list ("plages="), as a restart reads
// them back for a file of a given size. The input is the size in decimal on its
// first line and the saved text after it (without a line: the largest size and
// the whole input as the text). What is accepted must be what the plan works
// with: sorted, inside the file, neither empty nor touching nor overlapping,
// bounded, and written back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "download/RangePlan.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& text, uint64_t size)
{
    std::fprintf(stderr, "%s\nsize %llu, text \"%s\"\n", what, static_cast<unsigned long long>(size), text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    const std::string input(reinterpret_cast<const char*>(data), length);
    uint64_t size = UINT64_MAX;
    std::string text = input;
    const std::size_t line = input.find('\n');
    if (line != std::string::npos)
    {
        // Digits only, wrapping past 64 bits: every size can be written.
        size = 0;
        for (std::size_t i = 0; i < line; ++i)
            if (input[i] >= '0' && input[i] <= '9')
                size = size * 10 + static_cast<uint64_t>(input[i] - '0');
        text = input.substr(line + 1);
    }

    std::vector<ByteRange> done{{1, 2}};
    if (!RangePlan::parse(text, size, done))
    {
        if (!done.empty())
            fault("refused, but ranges handed back", text, size);
        return 0;
    }
    if (done.empty() || done.size() > RangePlan::kMaxRanges || text.size() > RangePlan::kMaxTextLength)
        fault("accepted: no range, too many or too long", text, size);
    for (std::size_t i = 0; i < done.size(); ++i)
    {
        if (done[i].start >= done[i].end || done[i].end > size)
            fault("accepted: a range empty or beyond the file", text, size);
        if (i > 0 && done[i].start <= done[i - 1].end)
            fault("accepted: ranges not sorted, touching or overlapping", text, size);
    }
    // One way to write each list: what was read is what is written again.
    const std::string written = RangePlan::format(done);
    if (written != text)
        fault("accepted, but written back otherwise", text, size);
    std::vector<ByteRange> again;
    if (!RangePlan::parse(written, size, again) || !(again == done))
        fault("written back, but not read back the same", text, size);
    // The plan takes them as they are.
    const RangePlan plan(size, done);
    if (!(plan.done() == done))
        fault("accepted, but the plan changed them", text, size);
    return 0;
}
