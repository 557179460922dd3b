// The files beside the image stream (the report, the picture) must be none
// of the streams' own files, nor each other: the checks by file identity.
#ifndef SIDE_FILES_H
#define SIDE_FILES_H

#include "plivan.h"

// Files a side file must not be, each with what it is, for messages
// ("the input").
const int SIDE_FILES = 2;  // standard output and the input
struct side_files {
    pm_file_id id[SIDE_FILES];
    const char* what[SIDE_FILES];
    int count;
};
// Ends the run when path and other name one file, made yet or not:
// "option '--<option>': '<path>' is <what>".
void refuse_same_file(const char* option, const char* path, const char* other, const char* what);
// Ends the run: "option '--<option>': '<path>' is <what>; give another file".
[[noreturn]] void refuse_side_file(const char* option, const char* path, const char* what);

#endif
