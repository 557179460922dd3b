// The command line: seven flags and at most one input file ("-" is standard
// input).
#include "filter.h"

#include <algorithm>
#include <cstring>

void read_run_settings(int argc, char** argv, run_settings* settings) {
    unsigned int legal_only = 0, illegal_only = 0, corrected_only = 0;

    // Built on the heap once and kept until the process ends, like the copy
    // of the input name; the entries point at this call's destinations.
    static optentry* const table = new optentry[8];
    const optentry entries[8] = {
        {'v', "verbose", OPT_FLAG, nullptr, &settings->verbose, 0},
        {'V', "debug", OPT_FLAG, nullptr, &settings->debug, 0},
        {'p', "pal", OPT_FLAG, nullptr, &settings->pal, 0},
        {'l', "legalonly", OPT_FLAG, nullptr, &legal_only, 0},
        {'i', "illegalonly", OPT_FLAG, nullptr, &illegal_only, 0},
        {'c', "correctedonly", OPT_FLAG, nullptr, &corrected_only, 0},
        {'s', "scale", OPT_FLAG, nullptr, &settings->scale, 0},
        {0, nullptr, OPT_END, nullptr, nullptr, 0},
    };
    std::copy(entries, entries + 8, table);
    optstruct3 options = {1, 0, table};
    optParseOptions3(&argc, argv, options, sizeof options, 0);

    if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "-") == 0))
        settings->input_path = nullptr;
    else if (argc == 2)
        settings->input_path = strdup(argv[1]);
    else
        pm_error("too many arguments: give at most one input file (or \"-\" for standard input)");

    if (legal_only + illegal_only + corrected_only > 1)
        pm_error("--legalonly, --illegalonly, and --correctedonly are conflicting options.  "
                 "Specify at most one of these.");

    if (legal_only)
        settings->selection = select_legal;
    else if (illegal_only)
        settings->selection = select_illegal;
    else if (corrected_only)
        settings->selection = select_corrected;
    else
        settings->selection = select_all;
}
