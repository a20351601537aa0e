#!/usr/bin/python3
"""Writes math_tables.cpp: the tables and polynomial coefficients of the
table-driven pow in math.cpp and the constants of its tan and cos, computed
with mpmath at 256 bits.

Regenerate (Debian's python3-mpmath) from the repository root:
  /usr/bin/python3 src/platform/make_math_tables.py > src/platform/math_tables.cpp

The method (the choice of subintervals, of 1/c with few bits, of log(c) with its
last bits rounded away, and of the 2^(k/N) table with a tail) is the one of the
table-driven exp and pow of Szabolcs Nagy (Arm optimized-routines, as in musl
and glibc); the numbers here are computed anew by this script.
"""
import struct

import mpmath
from mpmath import mp, mpf

mp.prec = 256

LOG_TABLE_BITS = 7
EXP_TABLE_BITS = 7
N_LOG = 1 << LOG_TABLE_BITS
N_EXP = 1 << EXP_TABLE_BITS
# Bits of 0x1.69555p-1 (about sqrt(1/2)): z = x / 2^k lies in [LOG_OFFSET, 2 LOG_OFFSET).
LOG_OFFSET = 0x3fe6955500000000


def as_double(bits):
    return struct.unpack('<d', struct.pack('<Q', bits))[0]


def as_bits(value):
    return struct.unpack('<Q', struct.pack('<d', value))[0]


def to_double(value):
    """value rounded to the nearest double."""
    return float(mpf(value))


def hexd(value):
    return float.hex(value)


def round_to_multiple(value, step):
    return mpmath.nint(value / step) * step


def max_error(f, coefficients, lo, hi, points=4001):
    """Largest |f(r) - sum c_j r^j| over a grid of [lo, hi], the c_j as doubles."""
    worst = mpf(0)
    for j in range(points):
        r = lo + (hi - lo) * j / (points - 1)
        if r == 0:
            continue
        approx = mpf(0)
        for c in reversed(coefficients):
            approx = approx * r + mpf(c)
        worst = max(worst, abs(f(r) - approx))
    return worst


def fit(f, lo, hi, degree):
    """Near-minimax polynomial (Chebyshev fit) for f on [lo, hi], coefficients
    lowest degree first, rounded to double."""
    coefficients, _ = mpmath.chebyfit(f, [lo, hi], degree + 1, error=True)
    return [to_double(c) for c in reversed(coefficients)]


ln2 = mpmath.log(2)

# log(x) = k ln2 + log(c) + log1p(z/c - 1) --------------------------------------
# ln2 split so that k * ln2_hi is exact for |k| < 2^11 (ln2_hi has 42 bits).
ln2_hi = to_double(round_to_multiple(ln2, mpf(2) ** -42))
ln2_lo = to_double(ln2 - mpf(ln2_hi))

log_entries = []
max_r = mpf(0)
for i in range(N_LOG):
    lower = mpf(as_double(LOG_OFFSET + (i << (52 - LOG_TABLE_BITS))))
    upper = mpf(as_double(LOG_OFFSET + ((i + 1) << (52 - LOG_TABLE_BITS))))
    center = (lower + upper) / 2
    # 1/c = j/N or j/(2N), j an integer in [N, 2N): 8 significant bits, so that
    # z/c - 1 is formed exactly from a 21-bit high part of z.
    if center < 1:
        inverse_c = mpmath.nint(N_LOG / center) / N_LOG
    else:
        inverse_c = mpmath.nint(2 * N_LOG / center) / (2 * N_LOG)
    if lower <= 1 <= upper:
        inverse_c = mpf(1)  # log(c) = 0 where log(x) is tiny: no cancellation
    assert to_double(inverse_c) == inverse_c
    log_c = -mpmath.log(inverse_c)
    # The last bits rounded away so that k ln2_hi + log_c is exact.
    log_c_hi = to_double(round_to_multiple(log_c, mpf(2) ** -43))
    log_c_tail = to_double(log_c - mpf(log_c_hi))
    r_bound = max(abs(lower * inverse_c - 1), abs(upper * inverse_c - 1))
    max_r = max(max_r, r_bound)
    # k = 0: log_c + r is summed without a correction term for the larger
    # operand, which needs |log_c| >= |r| (or log_c = 0).
    assert log_c_hi == 0 or abs(mpf(log_c_hi)) >= r_bound, i
    log_entries.append((to_double(inverse_c), log_c_hi, log_c_tail))

# log1p(r) - r + r^2/2 = r^3 (B3 + B4 r + ... + B8 r^5)
def log_remainder(r):
    return (mpmath.log1p(r) - r + r * r / 2) / r ** 3

r_limit = max_r * mpf('1.0001')
log_poly = fit(log_remainder, -r_limit, r_limit, 5)
log_poly_error = max_error(log_remainder, log_poly, -r_limit, r_limit) * r_limit ** 3

# exp(x) = 2^(k/N) exp(r), |r| <= ln2/(2N) + a tail of at most 2^-16 -----------
inv_ln2_n = to_double(N_EXP / ln2)
# ln2/N split so that k * ln2n_hi is exact for |k| < 2^18 (35 bits).
ln2n_hi = to_double(round_to_multiple(ln2 / N_EXP, mpf(2) ** -42))
ln2n_lo = to_double(ln2 / N_EXP - mpf(ln2n_hi))

exp_entries = []
for i in range(N_EXP):
    exact = mpf(2) ** (mpf(i) / N_EXP)
    scale = to_double(exact)
    tail = to_double((exact - mpf(scale)) / mpf(scale))
    # The exponent field is added at run time as k << (52 - EXP_TABLE_BITS).
    bits = (as_bits(scale) - (i << (52 - EXP_TABLE_BITS))) % (1 << 64)
    exp_entries.append((tail, bits))

def exp_remainder(r):
    return (mpmath.expm1(r) - r) / (r * r)

e_limit = ln2 / (2 * N_EXP) + mpf(2) ** -16
exp_poly = fit(exp_remainder, -e_limit, e_limit, 3)
exp_poly_error = max_error(exp_remainder, exp_poly, -e_limit, e_limit) * e_limit ** 2

# tan and cos ------------------------------------------------------------------
TWO_OVER_PI_WORDS = 40  # 1280 bits: enough for the largest double exponent
with mpmath.workprec(32 * TWO_OVER_PI_WORDS + 64):
    two_over_pi_bits = int(mpmath.floor(2 / mpmath.pi * mpf(2) ** (32 * TWO_OVER_PI_WORDS)))
two_over_pi_words = [(two_over_pi_bits >> (32 * (TWO_OVER_PI_WORDS - 1 - j))) & 0xffffffff
                     for j in range(TWO_OVER_PI_WORDS)]


def double_double(value):
    hi = to_double(value)
    return hi, to_double(value - mpf(hi))


half_pi = double_double(mpmath.pi / 2)
TAYLOR_TERMS = 15  # up to r^29/29! and r^28/28!: the next terms are below 2^-110 for |r| <= pi/4
sin_taylor = [double_double(mpf(-1) ** k / mpmath.factorial(2 * k + 1)) for k in range(TAYLOR_TERMS)]
cos_taylor = [double_double(mpf(-1) ** k / mpmath.factorial(2 * k)) for k in range(TAYLOR_TERMS)]

out = []
out.append('// Generated by make_math_tables.py with mpmath %s; do not edit.' % mpmath.__version__)
out.append('// Regenerate: /usr/bin/python3 src/platform/make_math_tables.py > src/platform/math_tables.cpp')
out.append('// Tables of the table-driven pow (log and exp parts); see math_tables.h.')
out.append('// Largest |z/c - 1|: %s; log polynomial error on it: %s (2^%.1f).'
           % (mpmath.nstr(max_r, 6), mpmath.nstr(log_poly_error, 4), float(mpmath.log(log_poly_error, 2))))
out.append('// exp polynomial error for |r| <= %s: %s (2^%.1f).'
           % (mpmath.nstr(e_limit, 6), mpmath.nstr(exp_poly_error, 4), float(mpmath.log(exp_poly_error, 2))))
out.append('#include "platform/math_tables.h"')
out.append('')
out.append('namespace varnoskel::platform::math_tables {')
out.append('')
def emit_array(declaration, rows):
    out.append(declaration + ' = {')
    out.extend('    %s,' % row for row in rows)
    out.append('};')


out.append('const double kLn2Hi = %s;' % hexd(ln2_hi))
out.append('const double kLn2Lo = %s;' % hexd(ln2_lo))
emit_array('const double kLogPoly[6]', [hexd(c) for c in log_poly])
out.append('')
emit_array('const LogEntry kLogTable[kLogTableSize]', ['{%s, %s, %s}' % tuple(hexd(v) for v in entry) for entry in log_entries])
out.append('')
out.append('const double kInvLn2N = %s;' % hexd(inv_ln2_n))
out.append('const double kLn2NHi = %s;' % hexd(ln2n_hi))
out.append('const double kLn2NLo = %s;' % hexd(ln2n_lo))
emit_array('const double kExpPoly[4]', [hexd(c) for c in exp_poly])
out.append('')
emit_array('const ExpEntry kExpTable[kExpTableSize]', ['{%s, 0x%016xULL}' % (hexd(tail), bits) for tail, bits in exp_entries])
out.append('')
out.append('const std::uint32_t kTwoOverPiWords[kTwoOverPiWordCount] = {')
for j in range(0, TWO_OVER_PI_WORDS, 6):
    out.append('    ' + ' '.join('0x%08x,' % w for w in two_over_pi_words[j:j + 6]))
out.append('};')
out.append('')
out.append('const DoubleDoubleConstant kHalfPi = {%s, %s};' % tuple(hexd(v) for v in half_pi))
for name, series in (('kSinTaylor', sin_taylor), ('kCosTaylor', cos_taylor)):
    emit_array('const DoubleDoubleConstant %s[kTaylorTerms]' % name, ['{%s, %s}' % (hexd(hi), hexd(lo)) for hi, lo in series])
out.append('')
out.append('}  // namespace varnoskel::platform::math_tables')
print('\n'.join(out))
