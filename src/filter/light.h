// Light in cd/m² from HDR signals: SMPTE ST 2084 (PQ) and BT.2100's HLG
// with its OOTF, for the light levels of HDR10 metadata (CTA-861.3).
#ifndef LIGHT_H
#define LIGHT_H

// The transfer a stream's R', G', B' were coded with (the YUV4MPEG2
// header has no tag for it).
enum transfer_kind {
    transfer_bt1886 = 0,  // SDR: BT.1886, gamma 2.4, a nominal 100 cd/m² peak
    transfer_pq = 1,
    transfer_hlg = 2,
};

// PQ's EOTF: a non-linear value 0..1 to display light, 0 to 10,000 cd/m².
double pq_eotf(double e);
// HLG's inverse OETF: a non-linear value 0..1 to scene light 0..1.
double hlg_scene_light(double e);

// The display light of a pixel's brightest channel, in cd/m², from its
// R', G', B' (each clamped to 0..1 first): with PQ, max of the channels'
// light; with HLG, through BT.2100's OOTF at the display's peak Lw,
// Lw Ys^(gamma - 1) E for each channel E, Ys the scene luminance (BT.2100's
// weights) and gamma = 1.2 + 0.42 log10(Lw / 1000). 0 for SDR.
double brightest_light(transfer_kind transfer, double display_peak, double r, double g, double b);

// The largest of a colour's three channels.
inline double largest_of(const double c[3]) {
    return c[0] > c[1] ? (c[0] > c[2] ? c[0] : c[2]) : (c[1] > c[2] ? c[1] : c[2]);
}

// Primaries: BT.709's, P3's (D65) and BT.2020's.
enum primaries_kind {
    primaries_709 = 709,
    primaries_p3 = 3,
    primaries_2020 = 2020,
};

// The matrix taking linear R, G, B in the primaries from to linear R, G, B
// in the primaries to (D65 white for all), worked out from their
// chromaticities: NPM(to)^-1 NPM(from), row after row.
void primaries_conversion(primaries_kind from, primaries_kind to, double m[9]);

// A pixel's R, G, B in display light, each clamped to 0..1 first: PQ's
// EOTF in cd/m² for each channel; HLG's through the OOTF at display_peak;
// for SDR, BT.1886's EOTF (gamma 2.4, black at 0) in units of its peak.
// peak is then the light of a channel at 1: 10,000, the display peak, or 1.
void display_light(transfer_kind transfer, double display_peak, double r, double g, double b, double out[3],
                   double* peak);

// display_light's inverse: the R', G', B' (0..1) that show light[3], each
// channel 0 to the peak. PQ: ST 2084's inverse EOTF; HLG: the inverse OOTF
// (the scene luminance from the displayed one, Ys = (Yd / Lw)^(1 / gamma))
// and BT.2100's OETF; SDR: BT.1886's inverse, gamma 1 / 2.4.
void signal_of_light(transfer_kind transfer, double display_peak, const double light[3], double out[3]);

#endif
