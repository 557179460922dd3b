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
const double HLG_B = 1.0 - 4.0 * HLG_A;
const double HLG_C = 0.5 - HLG_A * std::log(4.0 * HLG_A);

double clamped(double v) {
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

}  // namespace

double pq_eotf(double e) {
    const double p = std::pow(clamped(e), 1.0 / PQ_M2);
    const double top = p - PQ_C1 > 0.0 ? p - PQ_C1 : 0.0;
    return 10000.0 * std::pow(top / (PQ_C2 - PQ_C3 * p), 1.0 / PQ_M1);
}

double hlg_scene_light(double e) {
    e = clamped(e);
    return e <= 0.5 ? e * e / 3.0 : (std::exp((e - HLG_C) / HLG_A) + HLG_B) / 12.0;
}

double brightest_light(transfer_kind transfer, double display_peak, double r, double g, double b) {
    r = clamped(r);
    g = clamped(g);
    b = clamped(b);
    const double brightest = r > g ? (r > b ? r : b) : (g > b ? g : b);
    if (transfer == transfer_pq) return pq_eotf(brightest);  // the EOTF rises: the brightest channel's is the most
    if (transfer != transfer_hlg) return 0.0;
    const double rs = hlg_scene_light(r), gs = hlg_scene_light(g), bs = hlg_scene_light(b);
    const double ys = 0.2627 * rs + 0.6780 * gs + 0.0593 * bs;
    const double gamma = 1.2 + 0.42 * std::log10(display_peak / 1000.0);
    const double most = rs > gs ? (rs > bs ? rs : bs) : (gs > bs ? gs : bs);
    return ys > 0.0 ? display_peak * std::pow(ys, gamma - 1.0) * most : 0.0;
}
