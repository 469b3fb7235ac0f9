// Plain order files (.vlot): the order text itself.
#include "OrderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::loadOrderFile("order.vlot", data, size);
    return 0;
}
