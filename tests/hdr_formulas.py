"""HDR's formulas, written from the standards for the tests to judge by:
SMPTE ST 2084 (PQ), BT.2100's HLG with its OOTF, the BT.2020 matrix on
10-bit narrow-range samples, and conversions between primaries worked out
from their chromaticities (D65 white)."""
import math

P709 = [(0.64, 0.33), (0.30, 0.60), (0.15, 0.06)]
P3 = [(0.680, 0.320), (0.265, 0.690), (0.150, 0.060)]
P2020 = [(0.708, 0.292), (0.170, 0.797), (0.131, 0.046)]


def pq(e):
    """PQ's EOTF: a signal 0..1 (clamped) to cd/m²."""
    m1, m2 = 2610 / 16384, 2523 / 4096 * 128
    c1, c2, c3 = 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    p = max(0.0, min(1.0, e)) ** (1 / m2)
    return 10000 * (max(p - c1, 0) / (c2 - c3 * p)) ** (1 / m1)


def hlg(rgb, lw=1000.0):
    """HLG's R', G', B' (clamped) in display light, cd/m² for each channel:
    the inverse OETF, then the OOTF Lw Ys^(gamma - 1) E at the peak lw."""
    a = 0.17883277
    b, c = 1 - 4 * a, 0.5 - a * math.log(4 * a)
    e = [max(0.0, min(1.0, v)) for v in rgb]
    s = [v * v / 3 if v <= 0.5 else (math.exp((v - c) / a) + b) / 12 for v in e]
    ys = 0.2627 * s[0] + 0.6780 * s[1] + 0.0593 * s[2]
    gain = lw * ys ** (1.2 + 0.42 * math.log10(lw / 1000) - 1) if ys > 0 else 0.0
    return [gain * v for v in s]


def rgb2020(y, cb, cr):
    """R', G', B' of 10-bit narrow-range samples, by the BT.2020 matrix."""
    yl, cbl, crl = (y - 64) / 876, (cb - 512) / 896, (cr - 512) / 896
    r, b = yl + 1.4746 * crl, yl + 1.8814 * cbl
    return r, (yl - 0.2627 * r - 0.0593 * b) / 0.6780, b


def solve(m, v):
    """m x = v for a 3 x 3 m, by Cramer's rule."""
    def det(a):
        return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
                + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))
    d = det(m)
    return [det([[v[r] if c == k else m[r][c] for c in range(3)] for r in range(3)]) / d for k in range(3)]


def npm(xy):
    """RGB to XYZ, R = G = B = 1 being D65's white."""
    cols = [[x / y, 1.0, (1 - x - y) / y] for x, y in xy]
    m = [[cols[c][r] for c in range(3)] for r in range(3)]
    white = [0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290]
    s = solve(m, white)
    return [[m[r][c] * s[c] for c in range(3)] for r in range(3)]


def convert(src, dst):
    """Linear RGB in the primaries src to linear RGB in dst: npm(dst)^-1 npm(src)."""
    a, b = npm(src), npm(dst)
    cols = [solve(b, [a[r][c] for r in range(3)]) for c in range(3)]
    return [[cols[c][r] for c in range(3)] for r in range(3)]
