// plivan's option parsing: a table of options, each with its kind and where
// its value and its presence go.
#ifndef OPTPARSE_H
#define OPTPARSE_H

#include <cstddef>
#include <cstdint>

// ---- options ------------------------------------------------------------------

// The kinds of table entries.
const int OPT_END = 0;     // ends the table; nothing else of the entry is read
const int OPT_FLAG = 1;    // takes no value
const int OPT_NUMBER = 2;  // a decimal number, correctly rounded to a double
const int OPT_FIXED = 3;   // a decimal with at most `decimals` decimals, kept exact
                           // as a whole number of units of 10^-decimals
const int OPT_STRING = 4;  // any text, the empty text excepted

// Where a value goes, and what it may be. Only the fields of the entry's
// kind are read; a flag's is left empty.
struct optvalue {
    double* number;      // OPT_NUMBER
    int64_t* fixed;      // OPT_FIXED: 110.5 with 2 decimals is 11050
    const char** text;   // OPT_STRING: points into argv
    double min, max;     // OPT_NUMBER and OPT_FIXED: the range, bounds included
    int decimals;        // OPT_FIXED: 0 to 9
};

struct optentry {
    char short_name;  // 0 for none
    const char* long_name;
    int type;
    optvalue value;
    unsigned int* specified;
    unsigned int flags;
};

struct optstruct3 {
    unsigned char short_allowed;
    unsigned char allowNegNum;
    optentry* opt_table;
};

// Parses options: "-name" or "--name", unique abbreviations of a long name,
// the short letters of the table ("-v"), "--" ends the options, a lone "-"
// is an argument. An option with a value takes it as "--name=value",
// "--name value" or "-name value"; the word after the name is its value even
// when it begins with "-" ("--lower-limit -20"). A number is a plain
// decimal: an optional sign, digits, an optional point and digits; no
// exponent, no "inf" or "nan", no hex. "--help" and "--version", and their
// unique abbreviations, print their text and exit 0. Recognised options
// leave argv; argc drops to match. Every presence destination is written: 1
// if given (once or more), 0 if not; a value given twice keeps the last.
// A bad option or value ends the run with one line naming it.
void optParseOptions3(int* argc, char** argv, optstruct3 opt, size_t optStructSize,
                      unsigned int flags);

#endif
