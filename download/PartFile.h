#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The part file of a download, written through a large buffer so that the
// network reads do not each cost a system call. A failed write is remembered:
// every later write, flush and close fails too, and onDisk() says what really is
// in the file. Closed by its destructor when its owner did not close it.
class PartFile
{
public:
    PartFile() = default;
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Opens for appending, or empties the file first.
    bool open(const std::string& path, bool append);
    bool isOpen() const { return m_fd >= 0; }
    bool write(const char* data, size_t size);
    // Empties the file (the buffer is dropped).
    bool truncate();
    // Flushes and closes; false when the flush or the close failed.
    bool close();
    // Closes without writing what is buffered (the file is about to be deleted).
    void discard();
    // Bytes known to be in the file.
    uint64_t onDisk() const { return m_onDisk; }
    // The errno of the first failure (0: none).
    int error() const { return m_error; }

private:
    bool flush();
    void fail(int error);
    bool writeAll(const char* data, size_t size);

    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    uint64_t m_onDisk = 0;
    bool m_failed = false;
    int m_error = 0;
};
