// libFuzzer target: the command line. The bytes are the arguments after
// the program name, separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings.h"
#include "plivan_internal.h"

namespace {

struct fuzz_stop {};

[[noreturn]] void stop_run(const char*) {
    throw fuzz_stop();
}

const size_t MAX_WORDS = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pm_setprogram("tvlegal", nullptr, nullptr);
    pm_error_trap = stop_run;
    pm_answer_trap = stop_run;  // --help and --version, and their abbreviations
    std::vector<std::string> words = {"tvlegal"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < MAX_WORDS; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < MAX_WORDS) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    run_settings settings = {};
    try {
        read_run_settings(static_cast<int>(words.size()), argv.data(), &settings);
        // What the parser must leave: a settled selection and at most one input.
        if (settings.selection > select_highlight) __builtin_trap();
        if (settings.input_path && std::strcmp(settings.input_path, "-") == 0) __builtin_trap();
        // Levels within their ranges, and the share a number in 0..1.
        const limit_levels& l = settings.levels;
        if (l.upper < 5000 || l.upper > 20000 || l.lower < -10000 || l.lower > 0) __builtin_trap();
        if (!(l.luma_share >= 0.0 && l.luma_share <= 1.0) || (l.pal != 0) != (settings.pal != 0)) __builtin_trap();
    } catch (const fuzz_stop&) {
    }
    // The program keeps the copy of the file name to the end (an error after
    // it was made ends the process); here each run frees its own.
    std::free(const_cast<char*>(settings.input_path));
    return 0;
}
