#pragma once

// The order file targets: the bytes as an order file of the given name, loaded
// into a fresh download list as a double click would load it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "app/DownloadList.h"
#include "support/RecordingUi.h"

namespace fuzz {
inline void loadOrderFile(const std::string& name, const uint8_t* data, size_t size)
{
    RecordingUi ui;  // shows nothing, answers No
    {
        DownloadList list(ui);
        list.loadVlo(writeFile("orders/" + name, data, size), false);
    }
    settle();
}
}  // namespace fuzz
