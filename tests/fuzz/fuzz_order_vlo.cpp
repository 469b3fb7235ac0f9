// Compressed order files (.vlo: zlib or gzip around the order text).
#include "OrderFuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::loadOrderFile("order.vlo", data, size);
    return 0;
}
