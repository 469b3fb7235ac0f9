#pragma once

#include <cstdint>

#include <wx/string.h>

class Download;
class DownloadList;

// Reading an order file (".vlo" compressed with zlib or gzip, ".vlot" plain) into
// the download list: each file section becomes a new item or refreshes the
// matching one already listed (see DownloadsIniListener).
namespace OrderFile {
enum class Outcome
{
    Read,           // read whole (it may still hold no file)
    NotAnOrder,     // missing, or neither ".vlo" nor ".vlot" (and not given as compressed)
    Unreadable,     // not a regular file that can be opened (reported)
    NotCompressed,  // said to be compressed, but it is not
    TooLarge,       // past the bounds of an order: nothing of it was taken
};

struct Result
{
    Outcome outcome = Outcome::NotAnOrder;
    // Files the order gave (new or matched), and the first of them (null: none).
    unsigned count = 0;
    Download* first = nullptr;
};

// An order text is bounded far above any real order (a few hundred bytes per
// file, a few kilobytes of metadata): past this it is refused.
constexpr uint64_t kMaxOrderBytes = 16 * 1024 * 1024;

// Reads the order file at path into the list; compressed also for a path without
// the ".vlo" extension (a fetched order). Only a regular file is opened, never a
// FIFO or a device that would block; an order past the bounds (a compressed bomb)
// is refused whole, without the items before the bound.
Result read(const wxString& path, bool compressed, DownloadList& list);
}  // namespace OrderFile
