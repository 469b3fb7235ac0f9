#include "app/OrderFile.h"

#include <cstdint>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include "app/DownloadsIniListener.h"
#include "diag/ReportError.h"
#include "storage/FileUtils.h"
#include "storage/IniReader.h"

namespace {
// One reading of an order file from its start: decompressed (zlib or gzip) when
// compressed, at most kMaxOrderBytes of text and lines of at most
// IniReader::kMaxLineBytes.
OrderFile::Outcome readText(wxFileInputStream& raw, bool compressed, IniListener& listener)
{
    raw.SeekI(0);
    if (!compressed)
    {
        IniReader reader(raw, OrderFile::kMaxOrderBytes);
        reader.read(&listener);
        return reader.complete() ? OrderFile::Outcome::Read : OrderFile::Outcome::TooLarge;
    }
    wxLogNull quiet;  // a file that is not compressed is refused without message
    wxZlibInputStream in(raw, wxZLIB_AUTO);
    in.Peek();
    if (in.GetLastError() == wxSTREAM_READ_ERROR)
        return OrderFile::Outcome::NotCompressed;
    IniReader reader(in, OrderFile::kMaxOrderBytes);
    reader.read(&listener);
    return reader.complete() ? OrderFile::Outcome::Read : OrderFile::Outcome::TooLarge;
}
}  // namespace

OrderFile::Result OrderFile::read(const wxString& path, bool compressed, DownloadList& list)
{
    Result result;
    if (!fileExist(path))
        return result;
    compressed = compressed || path.EndsWith(".vlo");
    if (!compressed && !path.EndsWith(".vlot"))
        return result;
    const int fd = openRegularFile(path);
    if (fd < 0)
    {
        ReportError::reportError(ReportError::FILE_ACCESS, path, true, wxString(), wxString());
        result.outcome = Outcome::Unreadable;
        return result;
    }
    wxFileInputStream raw(fd);  // owns fd
    // Measured first by a reading that keeps nothing.
    IniListener measure;
    result.outcome = readText(raw, compressed, measure);
    if (result.outcome != Outcome::Read)
        return result;
    DownloadsIniListener listener(list, DownloadsIniListener::ORDER);
    result.outcome = readText(raw, compressed, listener);
    result.count = listener.count;
    result.first = listener.first;
    return result;
}
