// The INI reader on any bytes: every line read, nothing kept beyond the line bound.
#include <cstddef>
#include <cstdint>

#include <wx/mstream.h>

#include "FuzzSupport.h"
#include "storage/IniReader.h"

namespace {
class CountingListener : public IniListener
{
public:
    void section(const wxString& name) override { bytes += name.length(); }
    void parameter(const wxString& key, const wxString& value) override { bytes += key.length() + value.length(); }
    void end(int lines) override { ended = lines; }

    size_t bytes = 0;
    int ended = -1;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wxMemoryInputStream in(data, size);
    CountingListener listener;
    IniReader(in).read(&listener);
    if (listener.ended < 0)
        __builtin_trap();  // end() is always called
    return 0;
}
