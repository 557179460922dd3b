// Start-up, messages, files and rows.
#include "plivan.h"
#include "plivan_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct program_info {
    const char* name;
    const char* version;
    const char* usage;
};

program_info program = {nullptr, nullptr, nullptr};

const size_t MESSAGE_MAX = 8192;  // room for a long file name

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Writes "<program>: <text>" and a line end unless the text has one.
void write_line(const char* text) {
    size_t len = std::strlen(text);
    const char* end = (len > 0 && text[len - 1] == '\n') ? "" : "\n";
    std::fprintf(stderr, "%s: %s%s", program.name ? program.name : "plivan", text, end);
}

bool is_option_word(const char* arg, const char* name) {
    if (arg[0] != '-') return false;
    const char* word = arg[1] == '-' ? arg + 2 : arg + 1;
    return std::strcmp(word, name) == 0;
}


// The rows handed out and not yet freed, so that a harness that takes
// control back from pm_error can release them (a run that fails simply
// exits).
void* live_rows[16];

void remember_row(void* row) {
    for (void*& slot : live_rows)
        if (!slot) {
            slot = row;
            return;
        }
}

void forget_row(void* row) {
    for (void*& slot : live_rows)
        if (slot == row) slot = nullptr;
}

}  // namespace

pm_error_trap_fn pm_error_trap = nullptr;
pm_error_trap_fn pm_answer_trap = nullptr;
size_t pm_row_bytes_limit = SIZE_MAX;

void pm_setprogram(const char* name, const char* version, const char* usage) {
    program.name = name;
    program.version = version;
    program.usage = usage;
}

void ppm_init(int* argc, char** argv) {
    if (!program.name) program.name = (*argc > 0 && argv[0]) ? base_name(argv[0]) : "plivan";
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        if (is_option_word(arg, "help")) pm_answer("help");
        if (is_option_word(arg, "version")) pm_answer("version");
    }
}

void pm_answer(const char* name) {
    if (pm_answer_trap) pm_answer_trap(name);
    const char* text = std::strcmp(name, "help") == 0 ? program.usage : program.version;
    std::fputs(text ? text : "", stdout);
    pm_closeout(stdout);
    std::exit(0);
}

void pm_error(const char* text) {
    if (pm_error_trap) pm_error_trap(text);
    write_line(text);
    // The images before the failure reach the reader whole.
    pm_flush_output_quietly();
    std::exit(1);
}

void pm_message(const char* format, ...) {
    char text[MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    write_line(text);
}

void pm_errorf(const char* format, ...) {
    char text[MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    pm_error(text);
}

FILE* pm_openr(const char* path) {
    FILE* stream = std::fopen(path, "rb");
    if (!stream) pm_errorf("cannot open '%s': %s", path, std::strerror(errno));
    struct stat info;
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode))
        pm_errorf("cannot read '%s': %s", path, std::strerror(EISDIR));
    pm_input_named(stream, path);
    return stream;
}

void pm_close(FILE* stream) {
    pm_input_forget(stream);
    std::fclose(stream);
}

void* pm_allocrow(int cols, size_t element_size) {
    if (cols < 0) pm_errorf("cannot allocate a row of %d pixels", cols);
    size_t count = static_cast<size_t>(cols);
    if (element_size != 0 && count > SIZE_MAX / element_size)
        pm_errorf("cannot allocate a row of %d pixels: too large", cols);
    size_t bytes = count * element_size;
    void* row = bytes <= pm_row_bytes_limit ? std::malloc(bytes > 0 ? bytes : 1) : nullptr;
    if (!row) pm_errorf("cannot allocate a row of %d pixels (%zu bytes): out of memory", cols, bytes);
    remember_row(row);
    return row;
}

void* pm_allocbuffer(size_t bytes, const char* what) {
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (!buffer) pm_errorf("cannot allocate %zu bytes for %s: out of memory", bytes, what);
#ifdef MADV_POPULATE_WRITE
    // Its pages made at once, in one call, rather than one fault at a time
    // as the first read or row fills them. A request: kernels before 5.14
    // refuse it, and the pages then come as they are touched.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(buffer) + bytes) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
    return buffer;
}

void pm_freerow(void* row) {
    forget_row(row);
    std::free(row);
}

void pm_free_live_rows() {
    for (void*& slot : live_rows) {
        std::free(slot);
        slot = nullptr;
    }
}

namespace {

// The files opened by pm_openw and not yet closed, for messages.
struct named_output {
    FILE* stream;
    const char* path;
};
named_output named_outputs[4];

void forget_output(FILE* out) {
    for (named_output& slot : named_outputs)
        if (slot.stream == out) slot = {nullptr, nullptr};
}

}  // namespace

FILE* pm_openw(const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) pm_errorf("cannot open '%s' for writing: %s", path, std::strerror(errno));
    for (named_output& slot : named_outputs)
        if (!slot.stream) {
            slot = {out, path};
            break;
        }
    return out;
}

const char* pm_output_name(FILE* out) {
    if (out == stdout) return "standard output";
    for (const named_output& slot : named_outputs)
        if (slot.stream && slot.stream == out) return slot.path;
    return "output";
}

// Hands the writer's last bytes to the stream and closes it; the errno of
// the first failure, or 0 when nothing was lost. A full disk or a closed
// descriptor shows up now at the latest.
int flush_and_close(FILE* out) {
    pm_flush_output(out);
    bool lost = std::fflush(out) != 0 || std::ferror(out);
    int saved = lost ? (errno ? errno : EIO) : 0;
    if (std::fclose(out) != 0 && !lost) saved = errno ? errno : EIO;
    return saved;
}

void pm_closew(FILE* out) {
    // The name is needed for the message; the stream is gone either way.
    const char* name = pm_output_name(out);
    int lost = flush_and_close(out);
    forget_output(out);
    if (lost) pm_errorf("error writing '%s': %s", name, std::strerror(lost));
}

void pm_closeout(FILE* out) {
    int lost = flush_and_close(out);
    if (lost) pm_errorf("error writing standard output: %s", std::strerror(lost));
}
