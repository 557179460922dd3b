// Light in cd/m² from PQ and HLG signals, from the standards' formulas.
#include "light.h"

#include <cmath>

namespace {

// SMPTE ST 2084's constants.
const double PQ_M1 = 2610.0 / 16384.0;
const double PQ_M2 = 2523.0 / 4096.0 * 128.0;
const double PQ_C1 = 3424.0 / 4096.0;
const double PQ_C2 = 2413.0 / 4096.0 * 32.0;
const double PQ_C3 = 2392.0 / 4096.0 * 32.0;

// BT.2100's HLG constants.
const double HLG_A = 0.17883277;
// HLG_B and HLG_C follow from HLG_A so that the curve's two branches meet. At a signal of 0.5 the
// exponential is 4 HLG_A, and adding HLG_B makes 1, so the light is 1/12, the same as 0.5 * 0.5 /
// 3.
const double HLG_B = 1.0 - 4.0 * HLG_A;
const double HLG_C = 0.5 - HLG_A * std::log(4.0 * HLG_A);

double clamped(double v) {
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

}  // namespace

double pq_eotf(double e) {
    const double p = std::pow(clamped(e), 1.0 / PQ_M2);
    // A signal near 0 puts p below PQ_C1, and a negative base under a fractional power would be
    // NaN, so the difference stops at 0 and black gives exactly 0.
    const double top = p - PQ_C1 > 0.0 ? p - PQ_C1 : 0.0;
    // At a signal of 1, p is 1 and both top and the divisor are 0.1640625, so the result is
    // 10,000. The clamp on e keeps the divisor from falling below that.
    return 10000.0 * std::pow(top / (PQ_C2 - PQ_C3 * p), 1.0 / PQ_M1);
}

double hlg_scene_light(double e) {
    e = clamped(e);
    return e <= 0.5 ? e * e / 3.0 : (std::exp((e - HLG_C) / HLG_A) + HLG_B) / 12.0;
}

namespace {

double pq_signal(double nits) {
    const double p = std::pow((nits > 0.0 ? nits : 0.0) / 10000.0, PQ_M1);
    // Zero light does not come back as exactly 0: PQ_C1 to the power PQ_M2 is about 7e-7. 100
    // cd/m² gives about 0.508.
    return std::pow((PQ_C1 + PQ_C2 * p) / (1.0 + PQ_C3 * p), PQ_M2);
}

double hlg_signal(double scene) {
    scene = scene > 0.0 ? scene : 0.0;
    // The inverse of hlg_scene_light, split at the same joint: scene light 1/12 gives sqrt(0.25) =
    // 0.5. The logarithm is used only above it, where 12 scene - HLG_B is well over 0.
    return scene <= 1.0 / 12.0 ? std::sqrt(3.0 * scene) : HLG_A * std::log(12.0 * scene - HLG_B) + HLG_C;
}

}  // namespace

double brightest_light(transfer_kind transfer, double display_peak, double r, double g, double b) {
    if (transfer == transfer_pq) {  // the EOTF rises: the brightest channel's light is the most
        const double signal[3] = {r, g, b};
        return pq_eotf(largest_of(signal));
    }
    if (transfer != transfer_hlg) return 0.0;
    double light[3], peak;
    // One channel is not enough for HLG: the gain on it depends on the luminance of all three, so
    // the whole pixel is converted first.
    display_light(transfer, display_peak, r, g, b, light, &peak);
    return largest_of(light);
}

namespace {

// The chromaticities of each set of primaries, red, green and blue (x, y).
void chromaticities(primaries_kind p, double xy[6]) {
    static const double rec709[6] = {0.640, 0.330, 0.300, 0.600, 0.150, 0.060};
    static const double p3[6] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    static const double rec2020[6] = {0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
    const double* from = p == primaries_2020 ? rec2020 : p == primaries_p3 ? p3 : rec709;
    for (int i = 0; i < 6; ++i) xy[i] = from[i];
}

// Inverts by cofactors: the first row's three also give the determinant. The matrix must not be
// singular, as the determinant is not tested, and out must be another array than a, whose elements
// are still read after out's first are written.
void invert3(const double a[9], double out[9]) {
    const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    out[0] = c00 / det;
    out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    out[3] = c01 / det;
    out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    out[6] = c02 / det;
    out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
}

void multiply3(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * r + c] = (a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c]) + a[3 * r + 2] * b[6 + c];
}

// RGB to XYZ: the primaries' XYZ as columns, each scaled so that R = G =
// B = 1 is D65's white (x 0.3127, y 0.3290, Y 1).
void npm(primaries_kind p, double m[9]) {
    double xy[6];
    chromaticities(p, xy);
    double columns[9];
    // XYZ of each primary at Y = 1, from its x and y. BT.709's red (0.640, 0.330) gives about
    // 1.939, 1 and 0.091.
    for (int c = 0; c < 3; ++c) {
        const double x = xy[2 * c], y = xy[2 * c + 1];
        columns[c] = x / y;
        columns[3 + c] = 1.0;
        columns[6 + c] = (1.0 - x - y) / y;
    }
    const double wx = 0.3127, wy = 0.3290;
    const double white[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    double inverse[9];
    invert3(columns, inverse);
    double s[3];
    // Solves columns * s = white. As the Y row of columns is all ones, s holds each primary's
    // share of white's luminance, and the three add up to 1.
    for (int r = 0; r < 3; ++r) s[r] = (inverse[3 * r] * white[0] + inverse[3 * r + 1] * white[1]) + inverse[3 * r + 2] * white[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[3 * r + c] = columns[3 * r + c] * s[c];
}

}  // namespace

void primaries_conversion(primaries_kind from, primaries_kind to, double m[9]) {
    double a[9], b[9], b_inverse[9];
    npm(from, a);
    npm(to, b);
    // Both matrices send R = G = B = 1 to the same white, so the product keeps greys grey; with
    // from equal to to it is the identity but for rounding.
    invert3(b, b_inverse);
    multiply3(b_inverse, a, m);
}

void display_light(transfer_kind transfer, double display_peak, double r, double g, double b, double out[3],
                   double* peak) {
    const double e[3] = {clamped(r), clamped(g), clamped(b)};
    if (transfer == transfer_pq) {
        for (int c = 0; c < 3; ++c) out[c] = pq_eotf(e[c]);
        *peak = 10000.0;
    } else if (transfer == transfer_hlg) {
        double scene[3];
        for (int c = 0; c < 3; ++c) scene[c] = hlg_scene_light(e[c]);
        const double ys = 0.2627 * scene[0] + 0.6780 * scene[1] + 0.0593 * scene[2];
        const double gamma = 1.2 + 0.42 * std::log10(display_peak / 1000.0);
        // At a peak of 1000 gamma is 1.2. A grey signal of 0.5 has scene light 1/12, so the gain
        // is about 608 and each channel shows about 50.7 cd/m². Black is set apart because a gamma
        // below 1, as low peaks give, would raise 0 to a negative power.
        const double gain = ys > 0.0 ? display_peak * std::pow(ys, gamma - 1.0) : 0.0;
        for (int c = 0; c < 3; ++c) out[c] = gain * scene[c];
        *peak = display_peak;
    } else {
        for (int c = 0; c < 3; ++c) out[c] = std::pow(e[c], 2.4);
        *peak = 1.0;
    }
}

void signal_of_light(transfer_kind transfer, double display_peak, const double light[3], double out[3]) {
    if (transfer == transfer_pq) {
        for (int c = 0; c < 3; ++c) out[c] = clamped(pq_signal(light[c]));
    } else if (transfer == transfer_hlg) {
        // The weights and gamma must stay the same as display_light's, or the round trip breaks:
        // there Yd = Lw Ys^gamma, which the next lines solve for Ys.
        const double yd = 0.2627 * light[0] + 0.6780 * light[1] + 0.0593 * light[2];
        const double gamma = 1.2 + 0.42 * std::log10(display_peak / 1000.0);
        const double ys = yd > 0.0 ? std::pow(yd / display_peak, 1.0 / gamma) : 0.0;
        const double gain = ys > 0.0 ? display_peak * std::pow(ys, gamma - 1.0) : 0.0;
        // Dividing by the gain gives back each channel's scene light: 50.7 over 608 is 1/12, a
        // signal of 0.5. A gain of 0 means black, and the test avoids dividing by it.
        for (int c = 0; c < 3; ++c) out[c] = gain > 0.0 ? clamped(hlg_signal(light[c] / gain)) : 0.0;
    } else {
        // The clamp comes before the power, since a negative base would give NaN.
        for (int c = 0; c < 3; ++c) out[c] = std::pow(clamped(light[c]), 1.0 / 2.4);
    }
}
