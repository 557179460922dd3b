// Command-line options.
//
// An option is "-name" or "--name", where name is a long name of the table
// or a unique abbreviation of one, or "-x" with x a short letter of the
// table. "--" ends the options; a lone "-" and every word that does not
// begin with "-" are arguments. Options and arguments may come in any order.
// An option that takes a value has it after "=" in the same word, or else
// as the next word, whatever that word begins with.
// "help" and "version" (and their unique abbreviations) print their text
// and end the run; an abbreviation that could also mean one of them is
// ambiguous.
#include "plivan.h"
#include "plivan_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const RESERVED_NAMES[] = {"help", "version"};

// More whole digits than this never fit a range of ours, and would not fit
// an int64 once scaled.
const size_t MAX_WHOLE_DIGITS = 9;
const int MAX_DECIMALS = 9;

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

// "option '--name': value 'text' <why>".
[[noreturn]] void bad_value(const optentry& entry, const char* value, const std::string& why) {
    std::string text = "option '--";
    text += entry.long_name;
    text += "': value '";
    text += value;
    text += "' ";
    text += why;
    pm_error(text.c_str());
}

// Returns the table entry the option word arg stands for, or ends the run.
// *value is the text after "=", or null.
int find_option(const optentry* table, bool short_allowed, const char* arg, const char** value) {
    bool double_dash = arg[1] == '-';
    const char* word = double_dash ? arg + 2 : arg + 1;
    const char* equals = std::strchr(word, '=');
    size_t length = equals ? static_cast<size_t>(equals - word) : std::strlen(word);
    *value = equals ? equals + 1 : nullptr;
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
    if (equals && table[match.entry].type == OPT_FLAG) bad_option("option", arg, " takes no value");
    return match.entry;
}

// A plain decimal: an optional sign, digits with an optional point among
// or after them, or a point and digits. Splits it into its parts.
struct decimal_parts {
    bool negative;
    std::string whole;     // without leading zeros
    std::string fraction;  // without trailing zeros
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool split_decimal(const char* text, decimal_parts* parts) {
    const char* p = text;
    parts->negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* whole = p;
    while (is_digit(*p)) ++p;
    size_t whole_digits = static_cast<size_t>(p - whole);
    const char* fraction = p;
    size_t fraction_digits = 0;
    if (*p == '.') {
        fraction = ++p;
        while (is_digit(*p)) ++p;
        fraction_digits = static_cast<size_t>(p - fraction);
    }
    if (*p != '\0' || whole_digits + fraction_digits == 0) return false;
    parts->whole.assign(whole, whole_digits);
    size_t first = parts->whole.find_first_not_of('0');
    parts->whole.erase(0, first == std::string::npos ? parts->whole.size() : first);
    parts->fraction.assign(fraction, fraction_digits);
    size_t last = parts->fraction.find_last_not_of('0');
    parts->fraction.erase(last == std::string::npos ? 0 : last + 1);
    return true;
}

std::string range_text(const optvalue& v) {
    char text[96];
    std::snprintf(text, sizeof text, "is out of range (%g to %g)", v.min, v.max);
    return text;
}

// Whether the decimal lies below (-1), at (0) or above (1) a bound that is
// a whole number, compared on its digits: a value just past the bound may
// round to it as a double.
int compare_to_whole(const decimal_parts& parts, long long bound) {
    const bool zero = parts.whole.empty() && parts.fraction.empty();
    if (zero) return bound > 0 ? -1 : (bound < 0 ? 1 : 0);
    if (!parts.negative && bound <= 0) return 1;
    if (parts.negative && bound >= 0) return -1;
    const std::string digits = std::to_string(bound < 0 ? -bound : bound);
    int magnitude;  // of the decimal against that of the bound
    if (parts.whole.size() != digits.size())
        magnitude = parts.whole.size() < digits.size() ? -1 : 1;
    else if (parts.whole != digits)
        magnitude = parts.whole < digits ? -1 : 1;
    else
        magnitude = parts.fraction.empty() ? 0 : 1;
    return parts.negative ? -magnitude : magnitude;
}

bool within_range(const decimal_parts& parts, double number, const optvalue& v) {
    const double LARGEST_EXACT = 1e15;
    const bool whole_bounds = std::floor(v.min) == v.min && std::floor(v.max) == v.max &&
                              std::fabs(v.min) < LARGEST_EXACT && std::fabs(v.max) < LARGEST_EXACT;
    if (!whole_bounds) return number >= v.min && number <= v.max;
    return compare_to_whole(parts, static_cast<long long>(v.min)) >= 0 &&
           compare_to_whole(parts, static_cast<long long>(v.max)) <= 0;
}

void store_number(const optentry& entry, const char* text) {
    decimal_parts parts;
    if (!split_decimal(text, &parts)) bad_value(entry, text, "is not a decimal number");
    double number = std::strtod(text, nullptr);  // correctly rounded
    if (number == 0.0) number = 0.0;             // no negative zero
    if (!within_range(parts, number, entry.value)) bad_value(entry, text, range_text(entry.value));
    *entry.value.number = number;
}

void store_fixed(const optentry& entry, const char* text) {
    const optvalue& v = entry.value;
    decimal_parts parts;
    if (!split_decimal(text, &parts)) bad_value(entry, text, "is not a decimal number");
    int decimals = v.decimals < 0 ? 0 : (v.decimals > MAX_DECIMALS ? MAX_DECIMALS : v.decimals);
    if (parts.fraction.size() > static_cast<size_t>(decimals)) {
        std::string why = decimals == 0 ? "is not a whole number"
                                        : "has more than " + std::to_string(decimals) + " decimals";
        bad_value(entry, text, why);
    }
    if (parts.whole.size() > MAX_WHOLE_DIGITS) bad_value(entry, text, range_text(v));
    // Whole digits and decimals as one integer in units of 10^-decimals.
    std::string digits = parts.whole + parts.fraction + std::string(decimals - parts.fraction.size(), '0');
    int64_t units = 0;
    for (char c : digits) units = units * 10 + (c - '0');
    if (parts.negative) units = -units;
    double unit = std::pow(10.0, decimals);
    if (units < std::llround(v.min * unit) || units > std::llround(v.max * unit)) bad_value(entry, text, range_text(v));
    *v.fixed = units;
}

void store_value(const optentry& entry, const char* text) {
    if (entry.type == OPT_STRING) {
        if (*text == '\0') bad_value(entry, text, "is empty");
        *entry.value.text = text;
    } else if (entry.type == OPT_NUMBER) {
        store_number(entry, text);
    } else if (entry.type == OPT_FIXED) {
        store_fixed(entry, text);
    }
}

}  // namespace

void optParseOptions3(int* argc, char** argv, optstruct3 opt, size_t optStructSize, unsigned int flags) {
    (void)optStructSize;
    (void)flags;
    optentry* table = opt.opt_table;
    for (int i = 0; table[i].type != OPT_END; ++i) {
        if (table[i].type < OPT_FLAG || table[i].type > OPT_STRING) pm_error("option table: an entry of unknown kind");
        if (table[i].specified) *table[i].specified = 0;
    }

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
        const char* value;
        int entry = find_option(table, opt.short_allowed != 0, arg, &value);
        if (table[entry].type != OPT_FLAG) {
            if (!value) {
                if (i + 1 >= *argc) {
                    std::string text = std::string("option '--") + table[entry].long_name + "' needs a value";
                    pm_error(text.c_str());
                }
                value = argv[++i];
            }
            store_value(table[entry], value);
        }
        if (table[entry].specified) *table[entry].specified = 1;
    }
    argv[kept] = nullptr;
    *argc = kept;
}
