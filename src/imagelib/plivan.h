// plivan: the image library tvlegal is built on.
//
// Reads the PPM family (PPM, PGM, PBM, raw and plain, and PAM) as colour rows
// with alpha beside them, writes raw PPM and PAM, reads and writes
// YUV4MPEG2 frames, parses command-line options
// and prints messages. Every failure is
// reported as one line on standard error and ends the process with status 1;
// no operation returns an error code.
#ifndef PLIVAN_H
#define PLIVAN_H

#include "optparse.h"  // options
#include "pm.h"        // messages, files and memory
#include "ppm_read.h"  // reading
#include "ppm_write.h" // writing
#include "y4m.h"       // YUV4MPEG2 streams

#endif
