#!/usr/bin/env python3
"""Writes the expected texts of the registered test tst_rmsim (the booking simulator).

The texts are written from the scenario tables alone: each scenario lists its arrivals and,
for every arrival that must be accepted, the units and the revenue it must book. Nothing
here runs the simulator. A record repeats the arrival's own type, product, first night,
length and demand, with the arrival's time as booking time and divisibility 0.

  python3 tests/testext/rmsim_expected.py > belu/src/testext/rmsim/tst_rmsim_expected.inc
"""
from fractions import Fraction as F


def fmt_f(value):
    """%f of an exact value: six decimals, a half rounded away from zero."""
    value = F(value)
    negative = value < 0
    scaled = abs(value) * 10**6
    whole = scaled.numerator // scaled.denominator
    if scaled - whole >= F(1, 2):
        whole += 1
    text = "%d.%06d" % (whole // 10**6, whole % 10**6)
    return "-" + text if negative and whole != 0 else text


TYPE = {"F": "FIXED_PRICE", "W": "WTP"}


def record(arrival, units, revenue):
    time, kind, product, first, length, _fare, demand = arrival
    return ("\t[type:%s booking_time:%s accepted_demand:%s product:%d service_period:%d "
            "service_length:%d revenue:%s demand:%s demand_can_be_divided:0]\n" %
            (TYPE[kind], fmt_f(time), fmt_f(units), product, first, length, fmt_f(revenue),
             fmt_f(demand)))


def accepted_text(arrivals, accepted):
    """accepted: (time, units, revenue) in booking order; a time names the one arrival at
    that time, or (time, n) the n-th arrival (from 0) at that time."""
    lines = ["Accepted Demands:\n"]
    for key, units, revenue in accepted:
        time, nth = key if isinstance(key, tuple) else (key, 0)
        matches = [a for a in arrivals if a[0] == time]
        assert len(matches) > nth, key
        if not isinstance(key, tuple):
            assert len(matches) == 1, key
        lines.append(record(matches[nth], units, revenue))
    return "".join(lines)


def capacity_text(rows):
    return "Remaining Capacity:\n" + "".join(" ".join(fmt_f(v) for v in row) + "\n"
                                             for row in rows)


def a(time, kind, product, first, length, fare, demand=1):
    return (time, kind, product, first, length, fare, demand)


texts = []

# 1: capacity limits with multi-resource products.
s1 = [a(1.1, "F", 2, 0, 2, 100), a(1.2, "F", 2, 0, 2, 100), a(1.3, "F", 1, 0, 2, 100),
      a(1.4, "F", 1, 0, 2, 100), a(1.5, "F", 1, 1, 1, 100), a(1.6, "F", 1, 0, 1, 100),
      a(1.7, "F", 1, 0, 1, 100), a(1.8, "F", 0, 0, 2, 100), a(1.9, "F", 0, 0, 2, 100),
      a(2.0, "F", 0, 1, 1, 100, 2), a(2.1, "F", 0, 1, 1, 100, 2), a(2.2, "F", 0, 1, 1, 100),
      a(2.3, "F", 0, 1, 1, 100)]
texts.append(("kCapAccepted", accepted_text(s1, [
    (1.1, 1, 100), (1.3, 1, 100), (1.6, 1, 100), (1.8, 1, 100), (2.0, 2, 200), (2.2, 1, 100)])))
texts.append(("kCapCapacity", capacity_text([[0, 0], [0, 0]])))

# 2: bid prices.
s2 = [a(1.1, "F", 0, 0, 1, 9), a(1.2, "F", 0, 0, 1, 10), a(1.3, "F", 0, 0, 1, 10, 2),
      a(1.4, "F", 0, 0, 2, 39), a(1.5, "F", 0, 0, 2, 40), a(2.1, "F", 1, 1, 1, 69),
      a(2.2, "F", 1, 1, 1, 70), a(2.3, "F", 1, 0, 2, 99), a(2.4, "F", 1, 0, 2, 100),
      a(3.1, "F", 2, 0, 2, 159), a(3.2, "F", 2, 0, 2, 160)]
texts.append(("kBpAccepted", accepted_text(s2, [
    (1.2, 1, 10), (1.3, 2, 20), (1.5, 1, 40), (2.2, 1, 70), (2.4, 1, 100), (3.2, 1, 160)])))

# 3: bid prices that rise with sales.
s3 = [a(1.0, "F", 0, 0, 1, 9), a(1.1, "F", 0, 0, 1, 10), a(1.2, "F", 0, 0, 1, 10, 2),
      a(1.3, "F", 0, 0, 2, 39), a(1.4, "F", 0, 0, 2, 40), a(1.5, "F", 0, 0, 2, 40),
      a(1.6, "F", 0, 0, 2, 40.5), a(1.7, "F", 0, 0, 2, 40.5), a(1.8, "F", 0, 0, 2, 41),
      a(1.9, "F", 0, 0, 2, 41), a(2.0, "F", 1, 0, 1, 29), a(2.1, "F", 1, 0, 1, 30),
      a(2.2, "F", 1, 0, 1, 30), a(2.3, "F", 1, 0, 1, 31, 2), a(2.4, "F", 1, 0, 1, 32),
      a(2.5, "F", 1, 0, 1, 33), a(2.6, "F", 1, 1, 1, 70), a(2.7, "F", 1, 1, 1, 71),
      a(2.8, "F", 1, 1, 1, 72), a(2.9, "F", 1, 1, 1, 73), a(3.0, "F", 2, 0, 1, 57),
      a(3.1, "F", 2, 0, 1, 58), a(3.2, "F", 2, 0, 1, 59), a(3.3, "F", 2, 0, 1, 60),
      a(3.4, "F", 2, 0, 2, 180), a(3.5, "F", 2, 0, 2, 181), a(3.6, "F", 2, 0, 2, 186),
      a(3.7, "F", 2, 0, 2, 187)]
texts.append(("kDeltaLrvAccepted", accepted_text(s3, [
    (1.1, 1, 10), (1.2, 2, 20), (1.4, 1, 40), (1.6, 1, 40.5), (1.8, 1, 41), (1.9, 1, 41),
    (2.1, 1, 30), (2.3, 2, 62), (2.5, 1, 33), (2.7, 1, 71), (2.9, 1, 73), (3.1, 1, 58),
    (3.3, 1, 60), (3.5, 1, 181), (3.7, 1, 187)])))

# 4: explicit acceptance and explicit prices.
s4 = [a(1.1, "W", 0, 0, 1, 99), a(1.2, "W", 0, 0, 1, 1000, 2), a(1.3, "F", 0, 0, 1, 50),
      a(1.4, "W", 0, 0, 2, 1000, 2), a(1.5, "F", 0, 0, 2, 50), a(2.1, "W", 1, 0, 2, 9),
      a(2.2, "W", 1, 0, 2, 1000, 2), a(2.3, "F", 1, 0, 2, 50), a(2.4, "W", 1, 0, 1, 1000, 2),
      a(2.5, "F", 1, 0, 1, 50)]
texts.append(("kExplicitControlAccepted", accepted_text(s4, [
    (1.2, 2, 200), (1.3, 1, 50), (2.2, 2, 20), (2.3, 1, 50)])))

# 5: linked products (all one night, one unit).
s5 = [a(1.0, "W", 1, 1, 1, 10), a(1.1, "F", 1, 1, 1, 0), a(1.2, "W", 1, 1, 1, 200),
      a(1.3, "W", 1, 1, 1, 200), a(1.4, "W", 1, 1, 1, 200), a(2.0, "W", 1, 0, 1, 200),
      a(2.1, "W", 1, 0, 1, 50), a(2.2, "W", 1, 0, 1, 200), a(2.3, "F", 1, 0, 1, 0),
      a(2.4, "F", 1, 0, 1, 0), a(2.5, "F", 1, 0, 1, 0)]
texts.append(("kLinkedAccepted", accepted_text(s5, [
    (1.1, 1, 0), (1.3, 1, 100), (2.2, 1, 100), (2.3, 1, 0), (2.4, 1, 0)])))

# 6: the order of the acceptance rules.
s6 = [a(1.0, "F", 0, 0, 1, 10), a(2.0, "F", 0, 0, 1, 10), a(3.0, "F", 0, 0, 1, 10),
      a(3.1, "F", 0, 0, 1, 100), a(3.2, "W", 0, 0, 1, 100), a(3.3, "W", 0, 0, 1, 100),
      a(4.0, "F", 0, 0, 1, 100), a(4.1, "W", 0, 0, 1, 100), a(4.2, "F", 0, 0, 1, 100),
      a(4.3, "W", 0, 0, 1, 100), a(5.0, "F", 0, 0, 1, 100), a(5.5, "F", 0, 0, 1, 100),
      a(5.5, "F", 0, 0, 1, 1), a(5.8, "F", 0, 0, 1, 1)]
texts.append(("kAcceptancePriority", accepted_text(s6, [
    (2.0, 1, 10), (3.1, 1, 100), (3.3, 1, 10), (4.1, 1, 10), (4.2, 1, 100), ((5.5, 0), 1, 100),
    (5.8, 1, 1)])))

# 7: FPLOS rates and their interpolation (all from night 0).
s7 = [a(1.1, "W", 0, 0, 1, 49), a(1.2, "W", 0, 0, 1, 1000), a(1.3, "W", 0, 0, 3, 149),
      a(1.4, "W", 0, 0, 3, 1000), a(1.5, "W", 0, 0, 2, 99), a(1.6, "W", 0, 0, 2, 1000),
      a(2.1, "W", 1, 0, 1, 49), a(2.2, "W", 1, 0, 1, 1000, 2), a(2.3, "W", 1, 0, 3, 149),
      a(2.4, "W", 1, 0, 3, 1000), a(2.5, "W", 1, 0, 2, 149), a(2.6, "W", 1, 0, 2, 1000),
      a(3.1, "W", 2, 0, 1, 1000), a(3.2, "W", 2, 0, 2, 1000, 2), a(3.3, "W", 2, 0, 3, 1000),
      a(3.4, "W", 2, 0, 3, 800), a(4.1, "W", 3, 0, 1, 500)]
texts.append(("kFplosAccepted", accepted_text(s7, [
    (1.2, 1, 50), (1.4, 1, 150), (1.6, 1, 100), (2.2, 2, 100), (2.4, 1, 150), (2.6, 1, 150),
    (3.1, 1, 10), (3.2, 2, 40), (3.3, 1, 1000), (3.4, 1, 800), (4.1, 1, 500)])))

# 8: resource prices by channel.
s8 = [a(1.1, "W", 0, 0, 1, 9), a(1.2, "W", 0, 0, 1, 1000), a(1.3, "W", 0, 0, 1, 1000, 2),
      a(1.4, "W", 0, 0, 2, 39), a(1.5, "W", 0, 0, 2, 1000), a(2.1, "W", 1, 1, 1, 69),
      a(2.2, "W", 1, 1, 1, 1000), a(2.3, "W", 1, 0, 2, 99), a(2.4, "W", 1, 0, 2, 1000),
      a(3.1, "W", 2, 0, 2, 159), a(3.2, "W", 2, 0, 2, 1000), a(4.1, "W", 3, 0, 1, 4),
      a(4.2, "W", 3, 0, 1, 1000), a(4.3, "W", 3, 0, 1, 1000, 2), a(4.4, "W", 3, 0, 2, 19),
      a(4.5, "W", 3, 0, 2, 1000), a(5.1, "W", 4, 1, 1, 34), a(5.2, "W", 4, 1, 1, 1000),
      a(5.3, "W", 4, 0, 2, 49), a(5.4, "W", 4, 0, 2, 1000), a(6.1, "W", 5, 0, 2, 79),
      a(6.2, "W", 5, 0, 2, 1000)]
texts.append(("kResourcePricingAccepted", accepted_text(s8, [
    (1.2, 1, 10), (1.3, 2, 20), (1.5, 1, 40), (2.2, 1, 70), (2.4, 1, 100), (3.2, 1, 160),
    (4.2, 1, 5), (4.3, 2, 10), (4.5, 1, 20), (5.2, 1, 35), (5.4, 1, 50), (6.2, 1, 80)])))

# 9: the custom pricing callback; equal times keep their queueing order.
s9 = [a(1.1, "W", 0, 0, 1, 109), a(1.1, "W", 0, 0, 1, 1000), a(1.1, "W", 1, 0, 1, 219),
      a(1.1, "W", 1, 0, 1, 1000), a(1.3, "W", 0, 0, 1, 129, 2), a(1.3, "W", 0, 0, 1, 1000, 2),
      a(1.3, "W", 1, 0, 1, 259, 2), a(1.3, "W", 1, 0, 1, 1000, 2)]
texts.append(("kCustomPricingAccepted", accepted_text(s9, [
    ((1.1, 1), 1, 110), ((1.1, 3), 1, 220), ((1.3, 1), 2, 260), ((1.3, 3), 2, 520)])))

# 10: upgrades with limits.
s10 = [a(1.0, "F", 0, 0, 1, 100, 3), a(1.1, "F", 0, 0, 1, 100), a(1.2, "F", 0, 0, 2, 100),
       a(1.3, "F", 0, 1, 1, 100, 2), a(1.4, "F", 0, 1, 1, 100), a(1.5, "F", 0, 1, 1, 100),
       a(1.6, "F", 0, 0, 1, 100), a(1.7, "F", 1, 2, 1, 100, 2)]
texts.append(("kUpgradingAccepted", accepted_text(s10, [
    (1.0, 3, 300), (1.1, 1, 100), (1.2, 1, 100), (1.4, 1, 100), (1.7, 2, 200)])))
texts.append(("kUpgradingCapacity", capacity_text([[0, 0, 97], [0, 0, 0], [0, 99, 97]])))

# 11: the heuristic refresh.
s11 = [a(1.1, "W", 0, 0, 1, 1000), a(2.1, "W", 0, 0, 1, 1000), a(3.1, "W", 0, 0, 1, 1000),
       a(4.1, "W", 0, 0, 2, 1000), a(5.1, "W", 0, 0, 1, 1000)]
texts.append(("kHeuristicAccepted", accepted_text(s11, [
    (1.1, 1, 20), (2.1, 1, 40), (3.1, 1, 60), (4.1, 1, 200), (5.1, 1, 100)])))


def c_literal(text):
    out = []
    for line in text.splitlines(keepends=True):
        body = line.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t")
        body = body.replace("\n", "\\n")
        out.append('    "%s"' % body)
    return "\n".join(out)


print("// Written by tests/testext/rmsim_expected.py; do not edit by hand.")
print("// clang-format off")
for name, text in texts:
    print("constexpr const char %s[] =\n%s;" % (name, c_literal(text)))
print("// clang-format on")
