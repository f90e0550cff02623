#pragma once
#include <string>

// Native libraries: loading by absolute path, symbol lookup and release, and
// an explanation of why a file cannot be a library for this program. The
// process's current folder is never changed; a library finds its own
// dependencies through its run path.

using HostLibrary = void*;

// Loads the library at an absolute path; null with the loader's text in
// *error on failure.
HostLibrary Host_LibraryOpen(const std::string& path, std::string* error);
// The address of an exported symbol, or null.
void* Host_LibrarySymbol(HostLibrary library, const char* name);
void Host_LibraryClose(HostLibrary library);

// What is wrong with the file as a library for this program: empty text when
// nothing is, else one sentence (missing, a folder, empty, not ELF, another
// word size or processor).
std::string Host_LibraryInspect(const std::string& path);
// The name of an ELF machine code ("Unknown" for codes not listed).
const char* Host_LibraryMachineName(int machine);
// This program's own ELF machine code.
int Host_LibraryOwnMachine();
