#pragma once

// What every fuzz target shares: wxBase initialised once, a private HOME (the
// settings folder, the log and the download folder live there, never in the real
// home), and error reports sent nowhere but a closed loopback port.

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

namespace fuzz {
// Once per process, from LLVMFuzzerInitialize: wxBase, the private HOME, the log
// folder and the preferences pointing every service address at 127.0.0.1.
void setUp();

// A path inside the private HOME.
std::string path(const std::string& relative);

// Writes the bytes to a file inside the private HOME; returns its path.
wxString writeFile(const std::string& relative, const uint8_t* data, size_t size);

// Remembers how many threads the process has at rest (setUp does; a target that
// starts a thread of its own calls it again).
void recordThreads();

// Waits until the report threads of the last input are gone, so that they never
// pile up and never outlive the process.
void settle();

// The bytes as text: UTF-8 when they are valid UTF-8, else one character per
// byte (ISO-8859-1), as the program's readers take them.
wxString text(const uint8_t* data, size_t size);

}  // namespace fuzz
