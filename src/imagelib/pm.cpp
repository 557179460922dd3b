// Start-up, messages, files and rows.
#include "plivan.h"
#include "plivan_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// The length of the UTF-8 sequence of a printable character at text (a
// string, so that a sequence cut short meets its end), or 0:
// a byte that starts no sequence, a sequence cut short or too long for its
// value, a surrogate, or a C1 control (U+0080 to U+009F, which some
// terminals obey as they do the ASCII ones).
size_t printable_utf8(const unsigned char* text) {
    const unsigned char c = text[0];
    const size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    unsigned long value = length == 4 ? c & 0x07u : length == 3 ? c & 0x0fu : c & 0x1fu;
    for (size_t k = 1; k < length; ++k) {
        if ((text[k] & 0xc0) != 0x80) return 0;
        value = value << 6 | (text[k] & 0x3fu);
    }
    const unsigned long least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0xa0;
    if (length == 0 || value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
    return length;
}

// The text as it may reach a terminal: control bytes and bytes that are no
// printable UTF-8 are shown as escapes ("\n", "\t", "\r", "\x1b"), so that
// text from a file or an argument can neither move the cursor, retitle the
// window nor break the message into lines.
std::string quoted(const char* text, size_t length) {
    std::string shown;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
            i += 1;
            continue;
        }
        const size_t sequence = c >= 0x80 ? printable_utf8(bytes + i) : 0;
        if (sequence > 0 && i + sequence <= length) {
            shown.append(text + i, sequence);
            i += sequence;
            continue;
        }
        char escape[8];
        if (c == '\n' || c == '\t' || c == '\r')
            std::snprintf(escape, sizeof escape, "\\%c", c == '\n' ? 'n' : c == '\t' ? 't' : 'r');
        else
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
        shown += escape;
        i += 1;
    }
    return shown;
}

// Writes "<program>: <text>" and a line end (the text's own, when it ends
// in one), the text quoted.
// A status line is on the terminal, without its line end.
bool status_open = false;

void write_line(const char* text) {
    size_t len = std::strlen(text);
    if (len > 0 && text[len - 1] == '\n') len -= 1;
    std::fprintf(stderr, "%s%s: %s\n", status_open ? "\n" : "", program.name ? program.name : "plivan",
                 quoted(text, len).c_str());
    status_open = false;
}

bool is_option_word(const char* arg, const char* name) {
    if (arg[0] != '-') return false;
    const char* word = arg[1] == '-' ? arg + 2 : arg + 1;
    return std::strcmp(word, name) == 0;
}


// The blocks handed out (rows and records) and not yet freed, so that a
// harness that takes control back from pm_error can release them (a run
// that fails simply exits).
std::vector<void*> live_blocks;

void remember_block(void* block) {
    try {
        live_blocks.push_back(block);
    } catch (const std::bad_alloc&) {
        std::free(block);
        pm_nomemory(sizeof(void*), "the list of blocks in use");
    }
}

void forget_block(void* block) {
    for (size_t k = 0; k < live_blocks.size(); ++k)
        if (live_blocks[k] == block) {
            live_blocks[k] = live_blocks.back();
            live_blocks.pop_back();
            return;
        }
}

// The image being read, for messages about the memory its rows need: the
// input's name (null for standard input) and the image's number, 0 when no
// image is being read.
const char* image_input = nullptr;
long image_number = 0;
const char* image_word = "image";  // or "frame", in a YUV4MPEG2 stream

// "<input>: image <n>: " while an image is being read, else nothing.
std::string image_prefix() {
    if (image_number == 0) return "";
    return std::string(image_input ? image_input : "standard input") + ": " + image_word + " " +
           std::to_string(image_number) + ": ";
}

// A descriptor of 0 to 2 that is closed takes /dev/null, so that no file
// opened later takes its number; true when it was closed.
bool fill_if_closed(int fd, int flags) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    // Descriptors below fd are open by now, so open() gives fd itself.
    int got = open("/dev/null", flags);
    if (got >= 0 && got != fd) {
        dup2(got, fd);
        close(got);
    }
    return true;
}

}  // namespace

void pm_note_image(const char* input, long image) {
    image_input = input;
    image_number = image;
    image_word = "image";
}

void pm_note_frame(const char* input, long frame) {
    image_input = input;
    image_number = frame;
    image_word = "frame";
}

void pm_nomemory(size_t bytes, const char* what) {
    pm_errorf("%scannot allocate %zu bytes for %s: out of memory", image_prefix().c_str(), bytes, what);
}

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
    // Run with a standard descriptor closed, the first file the program
    // opens would take its number: images would go into a report, or
    // messages into a picture. Input and messages can do without; the
    // images cannot.
    fill_if_closed(STDIN_FILENO, O_RDONLY);
    const bool no_output = fill_if_closed(STDOUT_FILENO, O_WRONLY);
    fill_if_closed(STDERR_FILENO, O_WRONLY);
    if (no_output) pm_error("standard output is closed: the images would be lost");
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

namespace {

// A file being written whole under a temporary name: removed should the run
// fail before it takes its own.
char* unfinished_file = nullptr;

}  // namespace

void pm_error(const char* text) {
    if (pm_error_trap) pm_error_trap(text);
    if (unfinished_file) unlink(unfinished_file);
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

void pm_status(const char* text) {
    std::fprintf(stderr, "\r%s: %s\033[K", program.name ? program.name : "plivan",
                 quoted(text, std::strlen(text)).c_str());
    std::fflush(stderr);
    status_open = true;
}

void pm_status_end() {
    if (status_open) std::fputc('\n', stderr);
    status_open = false;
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
    if (cols < 0) pm_errorf("%scannot allocate a row of %d pixels", image_prefix().c_str(), cols);
    size_t count = static_cast<size_t>(cols);
    if (element_size != 0 && count > SIZE_MAX / element_size)
        pm_errorf("%scannot allocate a row of %d pixels of %zu bytes: too large", image_prefix().c_str(), cols,
                  element_size);
    size_t bytes = count * element_size;
    void* row = bytes <= pm_row_bytes_limit ? std::malloc(bytes > 0 ? bytes : 1) : nullptr;
    if (!row) {
        std::string what = "a row of " + std::to_string(cols) + " pixels";
        pm_nomemory(bytes, what.c_str());
    }
    remember_block(row);
    return row;
}

void* pm_alloc(size_t count, size_t size, const char* what) {
    if (size != 0 && count > SIZE_MAX / size) pm_nomemory(SIZE_MAX, what);
    void* block = std::malloc(count * size > 0 ? count * size : 1);
    if (!block) pm_nomemory(count * size, what);
    remember_block(block);
    return block;
}

void* pm_allocbuffer(size_t bytes, const char* what) {
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (!buffer) pm_nomemory(bytes, what);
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

void pm_free(void* block) {
    if (!block) return;
    forget_block(block);
    std::free(block);
}

void pm_freerow(void* row) {
    pm_free(row);
}

void pm_free_live_rows() {
    for (void* block : live_blocks) std::free(block);
    live_blocks.clear();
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

void name_output(FILE* out, const char* path) {
    for (named_output& slot : named_outputs)
        if (!slot.stream) {
            slot = {out, path};
            break;
        }
}

[[noreturn]] void cannot_open(const char* path, int error) {
    pm_errorf("cannot open '%s' for writing: %s", path, std::strerror(error));
}

// The index of the first of the files that is the one id names, or -1.
int same_as(const pm_file_id& id, const pm_file_id* files, int count) {
    for (int k = 0; k < count; ++k)
        if (files[k].known && id.known && files[k].device == id.device && files[k].inode == id.inode) return k;
    return -1;
}

void id_of_stat(const struct stat& info, pm_file_id* id) {
    id->known = !S_ISCHR(info.st_mode);
    id->device = info.st_dev;
    id->inode = info.st_ino;
}

// Symbolic links followed at most this deep, as the kernel does.
const int LINKS_MOST = 40;

// The path with the symbolic links at its end followed, whether the file
// they lead to exists or not: a new file that took the link's name would
// replace the link, not the file it points to. False with errno set when
// a link cannot be read or they loop.
bool follow_links(const char* path, std::string* target) {
    *target = path;
    for (int n = 0; n < LINKS_MOST; ++n) {
        struct stat link;
        if (lstat(target->c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
        std::vector<char> text(static_cast<size_t>(link.st_size > 0 ? link.st_size : 255) + 2);
        const ssize_t got = readlink(target->c_str(), text.data(), text.size());
        if (got < 0) return false;
        if (static_cast<size_t>(got) >= text.size()) {  // grown since: take it again, larger
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string to(text.data(), static_cast<size_t>(got));
        const size_t slash = target->rfind('/');
        *target = to[0] == '/' || slash == std::string::npos ? to : target->substr(0, slash + 1) + to;
    }
    errno = ELOOP;
    return false;
}

// The path with its links followed (heap), or the run ended naming path.
char* resolve_target(const char* path) {
    std::string followed;
    if (!follow_links(path, &followed)) cannot_open(path, errno);
    char* target = strdup(followed.c_str());
    if (!target) pm_nomemory(followed.size() + 1, "a file name");
    return target;
}

// A new file beside target, ".<name>.XXXXXX", open for writing: its name
// in *temp (heap), or -1 with errno set.
int make_temp(const char* target, char** temp) {
    const char* slash = std::strrchr(target, '/');
    const std::string folder = !slash ? "." : (slash == target ? "" : std::string(target, static_cast<size_t>(slash - target)));
    std::string name = folder + "/." + (slash ? slash + 1 : target) + ".XXXXXX";
    *temp = strdup(name.c_str());
    if (!*temp) pm_nomemory(name.size() + 1, "a file name");
    int fd = mkstemp(*temp);
    if (fd < 0) {
        int saved = errno;
        std::free(*temp);
        *temp = nullptr;
        errno = saved;
    }
    return fd;
}

}  // namespace

FILE* pm_openw(const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) cannot_open(path, errno);
    name_output(out, path);
    return out;
}

void pm_file_id_of(int fd, pm_file_id* id) {
    struct stat info;
    *id = pm_file_id{};
    if (fd >= 0 && fstat(fd, &info) == 0) id_of_stat(info, id);
}

void pm_name_id_of(const char* path, pm_name_id* id) {
    *id = pm_name_id{};
    std::string target;
    if (!follow_links(path, &target)) return;
    struct stat info;
    if (stat(target.c_str(), &info) == 0) {
        id_of_stat(info, &id->file);
        id->exists = true;
        return;
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    if (leaf.empty() || leaf.size() >= sizeof id->leaf || stat(folder.c_str(), &info) != 0) return;
    id_of_stat(info, &id->file);
    std::memcpy(id->leaf, leaf.c_str(), leaf.size() + 1);
}

bool pm_same_name(const pm_name_id& a, const pm_name_id& b) {
    return a.file.known && b.file.known && a.exists == b.exists && a.file.device == b.file.device &&
           a.file.inode == b.file.inode && std::strcmp(a.leaf, b.leaf) == 0;
}

FILE* pm_openw_apart(const char* path, const pm_file_id* files, int count, int* same) {
    *same = -1;
    // Opened without emptying it: what it is must be known first.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) cannot_open(path, errno);
    struct stat info;
    if (fstat(fd, &info) != 0) cannot_open(path, errno);
    pm_file_id id;
    id_of_stat(info, &id);
    *same = same_as(id, files, count);
    if (*same >= 0) {
        close(fd);
        return nullptr;
    }
    if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) cannot_open(path, errno);
    FILE* out = fdopen(fd, "wb");
    if (!out) cannot_open(path, errno);
    name_output(out, path);
    return out;
}

void pm_whole_file_check(const char* path, const pm_file_id* files, int count, int* same, pm_whole_file* file) {
    *file = pm_whole_file{};
    file->path = path;
    *same = -1;
    struct stat info;
    const bool exists = stat(path, &info) == 0;
    if (exists) {
        pm_file_id id;
        id_of_stat(info, &id);
        *same = same_as(id, files, count);
        if (*same >= 0) return;
        if (S_ISDIR(info.st_mode)) cannot_open(path, EISDIR);
        if (!S_ISREG(info.st_mode)) {  // a device or a pipe: written as it stands
            file->stream = pm_openw(path);
            return;
        }
    }
    // Made anew at the end of the run; that a file can be made beside it is
    // tried now, so that a bad path fails at once.
    file->target = resolve_target(path);
    char* probe;
    int fd = make_temp(file->target, &probe);
    if (fd < 0) cannot_open(path, errno);
    close(fd);
    unlink(probe);
    std::free(probe);
}

FILE* pm_whole_file_open(pm_whole_file* file) {
    if (!file->target) return file->stream;
    // Signals are held until the file has its name: stopped half-way, the
    // run would leave the temporary file behind.
    sigset_t held;
    sigfillset(&held);
    sigprocmask(SIG_BLOCK, &held, &file->signals);
    int fd = make_temp(file->target, &file->temp);
    if (fd < 0) cannot_open(file->path, errno);
    unfinished_file = file->temp;
    // The permissions of the file it replaces, or those a new file gets.
    struct stat info;
    mode_t mode;
    if (stat(file->target, &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    file->stream = fdopen(fd, "wb");
    if (!file->stream) cannot_open(file->path, errno);
    name_output(file->stream, file->path);
    return file->stream;
}

void pm_whole_file_close(pm_whole_file* file) {
    pm_closew(file->stream);
    file->stream = nullptr;
    if (!file->target) return;
    if (rename(file->temp, file->target) != 0) {
        int saved = errno;
        pm_errorf("cannot write '%s': %s", file->path, std::strerror(saved));
    }
    unfinished_file = nullptr;
    sigprocmask(SIG_SETMASK, &file->signals, nullptr);
    std::free(file->temp);
    std::free(file->target);
    file->temp = file->target = nullptr;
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
