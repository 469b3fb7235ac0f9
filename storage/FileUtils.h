#pragma once

#include <cstdint>
#include <string>

#include <wx/string.h>

// Text conversions. conv() gives the UTF-8 form used for every path handed to the system.
int iwcstombs_alloc(std::string& out, const wxString& in);
void conv(std::string& out, const wxString& in);
wxString convFileName(const wxString& name);
std::string char2hex(char c);
std::string urlencode(const std::string& s);
// One path segment of an address: the UTF-8 bytes of the text, letters, digits,
// "-._~" and the punctuation given kept, every other byte "%XX" (uppercase), so
// that the text can never add a segment, a query or a fragment.
wxString percentEncodeSegment(const wxString& text, const std::string& keptPunctuation = std::string());
wxString getUrlFromFile(const std::string& path);

// Files and directories. None of these throws.
bool fileExist(const wxString& path);
bool dirExist(const wxString& path);
// Size in bytes; UINT64_MAX when the file is missing or cannot be measured.
uint64_t fileSize(const wxString& path);
bool fileRemove(const wxString& path);
unsigned long fileRemoveAll(const wxString& path);
// True when nothing exists at `from` (nothing done) or when it was renamed;
// false when `to` exists and overwrite is false, or on any error. Renaming a
// file onto itself (or a hard link of it) succeeds without touching it.
bool fileRename(const wxString& from, const wxString& to, bool overwrite);
// Creates the folder and its missing parents; false when it already existed.
bool createDirectory(const wxString& path);
bool removePathLeaf(const wxString& path, wxString& out);
bool getTempFileName(wxString& out);
bool fileGetContents(const wxString& path, char* buffer);
bool filePutContents(const wxString& path, const char* data, int length);
// Opens a regular file for reading (a symbolic link to one included) and never
// blocks: a FIFO, a device or a folder at the path gives -1, as does a missing
// or unreadable file. The descriptor is closed on exec; the caller closes it.
int openRegularFile(const wxString& path);
// Flushes a written file (or a folder, after a rename in it) to disk with fsync;
// false on any error.
bool fileSync(const wxString& path);
// Writes the whole text to the descriptor; false on any error (a full disk included).
bool writeAll(int fd, const std::string& text);
// Appends the UTF-8 form of a Unicode code point.
void appendUtf8(std::string& out, unsigned code);

namespace varlo {
// First occurrence of the needle in the haystack; null when absent, when either
// length is 0 or when the needle is longer than the haystack. Named apart from
// the C library's memmem, whose results differ for an empty needle.
void* memmem(const void* haystack, unsigned long haystackLength, const void* needle, unsigned long needleLength);
}  // namespace varlo
