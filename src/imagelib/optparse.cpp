// Command-line flags.
//
// An option is "-name" or "--name", where name is a long name of the table
// or a unique abbreviation of one, or "-x" with x a short letter of the
// table. "--" ends the options; a lone "-" and every word that does not
// begin with "-" are arguments. Options and arguments may come in any order.
// "help" and "version" (and their unique abbreviations) print their text
// and end the run; an abbreviation that could also mean one of them is
// ambiguous.
#include "plivan.h"
#include "plivan_internal.h"

#include <cstring>
#include <string>

namespace {

const char* const RESERVED_NAMES[] = {"help", "version"};

struct option_match {
    int entry;             // index into the table, or -1
    const char* reserved;  // the reserved name matched, when entry is -1
    int candidates;        // long names (and reserved names) the word abbreviates
    std::string names;
};

void add_candidate(option_match* match, const char* name, int entry) {
    match->candidates += 1;
    match->entry = entry;
    match->reserved = entry < 0 ? name : nullptr;
    if (!match->names.empty()) match->names += ", ";
    match->names += "--";
    match->names += name;
}

// Finds the entry a long name (or an abbreviation of one) stands for.
void match_long(const optentry* table, const char* word, size_t length, option_match* match) {
    match->entry = -1;
    match->reserved = nullptr;
    match->candidates = 0;
    for (int i = 0; table[i].type != OPT_END; ++i) {
        const char* name = table[i].long_name;
        if (!name || std::strncmp(name, word, length) != 0) continue;
        if (name[length] == '\0') {  // an exact name beats any abbreviation
            match->entry = i;
            match->candidates = 1;
            return;
        }
        add_candidate(match, name, i);
    }
    for (const char* name : RESERVED_NAMES)
        if (std::strncmp(name, word, length) == 0) add_candidate(match, name, -1);
}

int match_short(const optentry* table, char letter) {
    for (int i = 0; table[i].type != OPT_END; ++i)
        if (table[i].short_name != 0 && table[i].short_name == letter) return i;
    return -1;
}

[[noreturn]] void bad_option(const char* what, const char* arg, const char* detail) {
    std::string text = what;
    text += " '";
    text += arg;
    text += "'";
    text += detail;
    pm_error(text.c_str());
}

// Returns the table entry the option word arg stands for, or ends the run.
int find_option(const optentry* table, bool short_allowed, const char* arg) {
    bool double_dash = arg[1] == '-';
    const char* word = double_dash ? arg + 2 : arg + 1;
    const char* equals = std::strchr(word, '=');
    size_t length = equals ? static_cast<size_t>(equals - word) : std::strlen(word);
    if (!double_dash && short_allowed && length == 1 && !equals) {
        int entry = match_short(table, word[0]);
        if (entry >= 0) return entry;
    }
    option_match match;
    match_long(table, word, length, &match);
    if (match.candidates == 0) bad_option("unrecognized option", arg, "");
    if (match.candidates > 1) bad_option("ambiguous option", arg, (" (could be " + match.names + ")").c_str());
    if (match.entry < 0) {
        if (equals) bad_option("option", arg, " takes no value");
        pm_answer(match.reserved);
    }
    if (equals) bad_option("option", arg, " takes no value");
    return match.entry;
}

}  // namespace

void optParseOptions3(int* argc, char** argv, optstruct3 opt, size_t optStructSize, unsigned int flags) {
    (void)optStructSize;
    (void)flags;
    optentry* table = opt.opt_table;
    for (int i = 0; table[i].type != OPT_END; ++i)
        if (table[i].specified) *table[i].specified = 0;

    int kept = 1;
    bool options_ended = false;
    for (int i = 1; i < *argc; ++i) {
        char* arg = argv[i];
        bool is_option = !options_ended && arg[0] == '-' && arg[1] != '\0';
        if (is_option && std::strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        if (!is_option) {
            argv[kept++] = arg;
            continue;
        }
        int entry = find_option(table, opt.short_allowed != 0, arg);
        if (table[entry].type != OPT_FLAG) bad_option("option", arg, " is of a kind this parser does not handle");
        if (table[entry].specified) *table[entry].specified = 1;
    }
    argv[kept] = nullptr;
    *argc = kept;
}
