// The files beside the image stream: which files they must not be, and
// the refusal of one that is.
#include "side_files.h"

#include <string>

[[noreturn]] void refuse_side_file(const char* option, const char* path, const char* what) {
    std::string text = std::string("option '--") + option + "': '" + path + "' is " + what + "; give another file";
    pm_error(text.c_str());
}

void refuse_same_file(const char* option, const char* path, const char* other, const char* what) {
    pm_file_id a, b;
    pm_file_id_of_path(path, &a);
    pm_file_id_of_path(other, &b);
    if (a.known && b.known && a.device == b.device && a.inode == b.inode) refuse_side_file(option, path, what);
}

void side_file_add(const char* path, const char* what, side_files* files) {
    pm_file_id id;
    pm_file_id_of_path(path, &id);
    if (files->count < SIDE_FILES && id.known) {
        files->id[files->count] = id;
        files->what[files->count] = what;
        files->count += 1;
    }
}

