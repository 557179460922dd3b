// plivan's messages, files and memory: naming the program, messages and
// failures, opening and closing streams, side files written whole, and
// rows and records that end the run when memory runs out.
#ifndef PM_H
#define PM_H

#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>

#include "pixels.h"

// ---- start-up and messages ------------------------------------------------

// Names the program for message prefixes and gives the texts that --help and
// --version print. Call before ppm_init; without it the prefix is the base
// name of argv[0].
void pm_setprogram(const char* name, const char* version, const char* usage);

// First call of a program. Answers --help and --version (one or two dashes,
// before any "--") by printing to standard output and exiting 0.
void ppm_init(int* argc, char** argv);

// Writes one line "<program>: <text>" to standard error and exits with
// status 1. The text is never used as a format; its control bytes, and
// bytes that are no printable UTF-8, are written as escapes ("\x1b",
// "\n"), so that text from a file or an argument stays on the one line.
[[noreturn]] void pm_error(const char* text);

// printf-style message on standard error, one line per call, quoted as
// pm_error's: the line end is added unless the text already ends in one.
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A status line for a terminal: "<program>: <text>" over the line before,
// left without its line end; the next message or pm_status_end ends it.
void pm_status(const char* text);
void pm_status_end();

// ---- files and rows ---------------------------------------------------------

// Opens a file for reading, or ends the run naming the file and the reason.
FILE* pm_openr(const char* path);

// Closes an input stream (standard input included).
void pm_close(FILE* stream);

// Allocates a row of cols elements of the given size, or ends the run;
// pm_freerow frees it.
void* pm_allocrow(int cols, size_t element_size);
void pm_freerow(void* row);
// Allocates count records of size bytes (count may be 0), or ends the run
// naming what they are for ("the threads' counts"); pm_free frees them, and
// takes null.
void* pm_alloc(size_t count, size_t size, const char* what);
void pm_free(void* block);
// Ends the run: bytes could not be allocated for what ("the bands of
// rows"). While an image is read, the message names its input and number.
[[noreturn]] void pm_nomemory(size_t bytes, const char* what);

// Flushes and closes standard output, ending the run if anything written to
// it was lost. Call once, after the last image.
void pm_closeout(FILE* out);

// Creates (or truncates) a file for writing, or ends the run naming the file
// and the reason. Write failures on it name the file too.
FILE* pm_openw(const char* path);

// Flushes and closes a stream of pm_openw, ending the run naming the file if
// anything written to it was lost.
void pm_closew(FILE* out);

// A file's device and inode, which tell whether two names or descriptors
// stand for one file. known is false when they could not be found, and for
// a device of characters (a terminal, /dev/null), which holds no file to
// overwrite nor stream to break: it is never the same file as another.
struct pm_file_id {
    bool known;
    dev_t device;
    ino_t inode;
};
void pm_file_id_of(int fd, pm_file_id* id);

// What a name for a file to be written stands for, whether the file
// exists yet or not: an existing file by its identity (a link followed);
// a new one by its folder's identity and its last component (a dangling
// link followed to the name it points to). file.known is false when
// neither can be found (the folder is missing).
struct pm_name_id {
    pm_file_id file;  // the file itself, or its folder when it does not exist
    bool exists;
    char leaf[256];   // the last component of a name not yet taken
};
void pm_name_id_of(const char* path, pm_name_id* id);
// True when the two names stand for one file, taken or not.
bool pm_same_name(const pm_name_id& a, const pm_name_id& b);

// Opens a file for writing as pm_openw does, but empties one that exists
// only once it is known to be none of the count files given. When it is
// one, it is left as it was, *same is that file's index, and the result is
// null; otherwise *same is -1. Closed with pm_closew.
FILE* pm_openw_apart(const char* path, const pm_file_id* files, int count, int* same);

// A file written whole or not at all. A regular file (or a name not yet
// taken) is written under a temporary name beside it, which takes the
// file's name once all is written, so that a run that fails leaves the old
// file as it was and nothing half-written. A device or a pipe is opened at
// once and written as it stands.
struct pm_whole_file {
    const char* path;  // as given, for messages
    char* target;      // the regular file to replace (a link followed), or null
    char* temp;        // its temporary name while written
    FILE* stream;
    sigset_t signals;  // held while the temporary file has no other name
};
// Checks, before the run, that path can be written so: it ends the run
// when not. When path is one of the count files given, nothing is done and
// *same is that file's index (else -1).
void pm_whole_file_check(const char* path, const pm_file_id* files, int count, int* same, pm_whole_file* file);
// The stream to write the file's bytes to; write failures name the path.
FILE* pm_whole_file_open(pm_whole_file* file);
// Flushes and closes it, and gives it its name; a failure ends the run and
// leaves no file behind.
void pm_whole_file_close(pm_whole_file* file);

// The name of an output stream for messages: the file given to pm_openw,
// "standard output", or "output".
const char* pm_output_name(FILE* out);

#endif
