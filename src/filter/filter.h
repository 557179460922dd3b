// tvlegal's front end: the command line, the loop over the images of the
// input stream, the per-image pass and the debug report of colour mappings.
#ifndef FILTER_H
#define FILTER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "limit.h"
#include "plivan.h"

enum selection_kind {
    select_all = 0,        // the corrected image
    select_legal = 1,      // legal pixels as read, others black
    select_illegal = 2,    // illegal pixels as read, others black
    select_corrected = 3,  // illegal pixels as corrected, others black
    select_highlight = 4,  // legal pixels as read, illegal ones striped
};

struct run_settings {
    const char* input_path;  // null for standard input
    unsigned int verbose;    // print the run summary
    unsigned int debug;      // report colour mappings
    unsigned int pal;        // PAL limits instead of NTSC
    unsigned int scale;      // take samples on the image's maxval, not 255
    selection_kind selection;
    limit_levels levels;        // the system's limits, or the ones given
    unsigned int ensure_legal;  // corrections pass the test once written
    const char* report_path;    // the per-image CSV report, or null
    const char* arrowhead_path; // the gamut picture of the run, or null
    unsigned int tolerance_given;
    int64_t tolerance;          // illegal area an image may have, in millionths of a percent
    int threads;                // threads the rows are shared among (1 or more)
};

// What one image held, for the report and the tolerance.
struct image_stats {
    int cols, rows;
    int64_t above, below;
    double peak, trough;  // highest Y + S and lowest Y - S, in units of white; set when there are pixels
};

// The arrowhead picture being gathered: counts of legal and illegal pixels
// for each point of the picture.
struct arrowhead_plot {
    uint64_t* legal;
    uint64_t* illegal;
};

// Parses the command line into settings, or ends the run with an error.
void read_run_settings(int argc, char** argv, run_settings* settings);

// A team of threads that do the rows of a band together (see workers.cpp).
struct worker_team;
// What the team is handed: a band of rows (see filter.cpp).
struct band_job;

// Starts threads - 1 threads; with the calling thread they make the team.
// threads is 2 or more.
worker_team* team_start(int threads);
int team_size(const worker_team* team);
// Bands out at a time: the one to be written next, and those read ahead
// of it, so that the other threads seldom wait while this one reads.
const int TEAM_SLOTS = 4;
// A band is cut into at most this many chunks.
const int TEAM_MOST_CHUNKS = 0xffff;
// Hands out a band of chunks chunks (1 to TEAM_MOST_CHUNKS), and says its
// number; the other threads go on to it when they are done with the band
// before. TEAM_SLOTS bands may be out at a time: the one TEAM_SLOTS before
// must be finished.
uint64_t team_hand_out(worker_team* team, const band_job* job, int chunks);
// Takes a chunk of a band that is out and does it, as thread 0; false when
// none is left to take.
bool team_take_chunk(worker_team* team, uint64_t band);
// Whether all the chunks of a band that is out are done; and a wait for it.
bool team_band_done(worker_team* team, uint64_t band);
void team_wait(worker_team* team, uint64_t band);
// Turns, for threads that read or write the streams themselves, band after
// band in order: turn n of a kind is taken once turn n - 1 has been passed
// on. team_reset_turns sets both back to turn 0, when no thread is using
// them; team_await_turn waits on the thread given (0 to the team's size
// less 1) until turn n or a later one has come, team_pass_turn passes the
// read turn held on. The write turn is passed by team_write_in_order,
// which takes band n of a relay job, done: whichever thread finds the next
// band to write done writes it (relay_write_band), and those done after it.
const int TEAM_TURNS = 2;
const int TURN_READ = 0, TURN_WRITE = 1;
void team_reset_turns(worker_team* team);
void team_await_turn(worker_team* team, int which, uint64_t n, int thread);
void team_pass_turn(worker_team* team, int which);
void team_write_in_order(worker_team* team, const band_job* job, uint64_t n);
// Writes band n of a relay job, or reports the fault that cut it short.
void relay_write_band(const band_job* job, int band);
// Ends the threads and frees the team.
void team_stop(worker_team* team);
// Does a chunk of a band on the given thread (0 to the team's size less 1);
// false when the thread should take no more chunks of the band.
bool band_run_chunk(const band_job* job, int chunk, int thread);

// The number of processors this process may run on (one at least).
int processors_available();

// Whether sharing images pays in this run, found by timing some images
// shared and some not (see filter.cpp): for each image the team could share,
// its nanoseconds a pixel in the trial, and the choice made.
const int TRIAL_IMAGES = 6;
struct team_trial {
    int64_t images;  // the team could have shared so far
    double ns_per_pixel[TRIAL_IMAGES];
    bool alone;      // sharing did not pay in the last trial
};

// Buffers for the bands of a run, kept from image to image: allocated
// again for each image they would cost page faults, and with threads their
// freeing would make every processor flush its address translations. And
// what the run has found about sharing.
struct band_buffer {
    void* data;  // null until first needed
    size_t count, element;
    bool carved;  // a part of the space's block, not a row of its own
};
struct band_buffers {
    band_buffer packed_in, packed_out, samples_in, out_rows, alpha, status, luma, amplitude;
    band_buffer raw_in, raw_out;  // a relay's rows as read and as written, other than packed ones
};
struct band_space {
    band_buffers slot[TEAM_SLOTS];  // the bands being read and done
    // The team's buffers are carved out of one mapping in large pages, which
    // costs one page fault where small pages would cost hundreds.
    void* mapping;
    size_t mapping_size;
    unsigned char* block;  // in the mapping, aligned to a large page
    size_t block_size;
    int64_t pixels;  // of the run's images so far
    team_trial trial;
};
void band_space_free(band_space* space);

// Processes the next image of the input onto the output; counts the pixels
// that went above and below the limits, and with a report or a plot finds
// the extremes of the signal. image is its number in the stream, 1 for the
// first; plot, when not null, gathers the image's pixels. With more than
// one thread in the settings, a large image is shared out among the team
// in *team, which is started here the first time (null until then), unless
// the run's trial found that sharing does not pay; space holds the buffers
// and the trial, starting empty.
void filter_image(ppm_reader* in, ppm_writer* out, run_settings settings, int64_t image, arrowhead_plot* plot,
                  worker_team** team, band_space* space, image_stats* stats);

// ---- quality control: the report, the tolerance, the arrowhead picture ----

// Files the report and the picture must not be, each with what it is, for
// messages ("the input").
const int SIDE_FILES = 4;
struct side_files {
    pm_file_id id[SIDE_FILES];
    const char* what[SIDE_FILES];
    int count;
};
// Adds the file that path names, when there is one (a device of
// characters never counts).
void side_file_add(const char* path, const char* what, side_files* files);
// Ends the run when path and other name one file: "option '--<option>':
// '<path>' is <what>".
void refuse_same_file(const char* option, const char* path, const char* other, const char* what);

// Creates the report and writes its header line, or ends the run; a report
// that would be one of the files apart is refused before it is touched.
FILE* report_open(const char* path, const side_files& apart);
// One line for an image, flushed at once; a failed write ends the run.
void report_image(FILE* report, int64_t image, const image_stats& stats);
void report_close(FILE* report);

// True when the image's illegal area exceeds the tolerance.
bool exceeds_tolerance(const image_stats& stats, int64_t tolerance);

// The picture: fixed size, luma up, chroma amplitude across.
const int ARROWHEAD_WIDTH = 240;
const int ARROWHEAD_HEIGHT = 480;

// Checks that the picture can be written (so that a bad path fails before
// any input is read) and is none of the files apart, and makes its counts.
// Nothing is written until the run has succeeded.
void arrowhead_start(const char* path, const side_files& apart, arrowhead_plot* plot, pm_whole_file* file);
// Adds a row's pixels, with luma and amplitude in units of white.
void arrowhead_add(arrowhead_plot* plot, const double* y, const double* s, const unsigned char* status, int cols);
// Draws the picture with the run's limits and writes it whole.
void arrowhead_finish(arrowhead_plot* plot, const limit_levels& levels, pm_whole_file* file);

// The whole run: options, every image of the input, the summary. Does not
// return.
[[noreturn]] void filter_stream(int argc, char** argv);

// Debug report for one pixel and what the limiter made of it.
void note_mapping(rgb_pixel in, rgb_pixel corrected);

#endif
