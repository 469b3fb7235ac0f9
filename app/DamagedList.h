#pragma once

#include <cstdint>

#include <wx/string.h>

// A saved download list that did not read cleanly is kept as it was, beside
// itself, before anything replaces it, and the user is told what was lost.
class DamagedList
{
public:
    // How the file ends: the bytes up to and including its last line feed, and
    // whether a line was cut after them (then `cutHeader` when that line starts a
    // section, so that the section before it is whole).
    struct Ending
    {
        uint64_t readable = 0;
        bool cut = false;
        bool cutHeader = false;
    };
    // Reads only the end of the open file (pread: its offset stays where it is).
    static Ending endingOf(int fd);

    // Copies the file, byte for byte and flushed, to "<path>.damaged-YYYYMMDD-HHMMSS"
    // (local time; "-2", "-3"... when that name is taken). Returns the copy's path,
    // or empty when it could not be written (nothing is left of a partial copy).
    static wxString keepCopy(const wxString& path);

    // What the user is told once: how many items could not be read, and where
    // the copy is (or that none could be made yet).
    static wxString title();
    static wxString notice(unsigned unreadItems, const wxString& copy);
    // The status text while a changed list cannot be written.
    static wxString notSavedYet();
};
