// The files beside the image stream: which files they must not be, and
// the refusal of one that is.
#include "side_files.h"

#include <string>

[[noreturn]] void refuse_side_file(const char* option, const char* path, const char* what) {
    std::string text = std::string("option '--") + option + "': '" + path + "' is " + what + "; give another file";
    pm_error(text.c_str());
}

void refuse_same_file(const char* option, const char* path, const char* other, const char* what) {
    pm_name_id a, b;
    pm_name_id_of(path, &a);
    pm_name_id_of(other, &b);
    if (pm_same_name(a, b)) refuse_side_file(option, path, what);
}
