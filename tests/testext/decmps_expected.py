#!/usr/bin/env python3
"""Writes the expected leg-demand texts of the registered test tst_belu_opt_decmps.

The texts are computed here from the decomposition's rules, not by the engine: every leg rate
is worked out in exact rational arithmetic on the binary values of the inputs and rounded at
six decimals half away from zero, the way the engine's "%f" prints an exact half. The script
checks each text against the lengths and lines the test is known to need, then writes the C++
literals.

  python3 tests/testext/decmps_expected.py > belu/src/testext/tst_belu_opt_decmps_expected.inc
"""
from fractions import Fraction as F
import sys

EPS = F(1.110223024625157e-13)
MIN_RATE = F(0.01)
MIN_DEMAND = F(0.0001)
MIN_LEG_RATE = F(0.01)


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


class Stay:
    def __init__(self, arrival, los, mean, var, rate, uses, opt_flag=0):
        self.arrival, self.los = arrival, los
        self.mean, self.var, self.rate = F(mean), F(var), F(rate)
        self.uses = uses  # [(resource index, quantity)]
        self.opt_flag = opt_flag


class Manager:
    def __init__(self, first, last, resources):
        self.first, self.last, self.resources = first, last, resources
        self.nights = last - first + 1
        self.bid = [[F(0)] * resources for _ in range(self.nights)]
        self.prev_bid = [[F(0)] * resources for _ in range(self.nights)]
        self.bar = 0
        self.iteration = 0
        self.vc = [[0] * resources for _ in range(self.nights)]
        self.reset()

    def reset(self):
        self.legs = [[[] for _ in range(self.resources)] for _ in range(self.nights)]

    def set_bids(self, rows, previous=False):
        table = self.prev_bid if previous else self.bid
        for n, row in enumerate(rows):
            for r, value in enumerate(row):
                table[n][r] = F(value)

    def decompose(self, stays):
        bids = self.prev_bid if self.bar == 1 else self.bid
        for s in stays:
            if s.rate <= MIN_RATE or s.mean <= MIN_DEMAND:
                continue
            nights = s.los - max(0, s.arrival + s.los - 1 - self.last)
            rate = s.rate if nights == s.los else s.rate * nights / s.los
            first = s.arrival - self.first
            units = sum(q for _, q in s.uses) * nights
            cost = sum(q * bids[first + k][r] for r, q in s.uses for k in range(nights))
            closed = self.iteration > 1 and any(
                self.vc[first + k][r] < q for r, q in s.uses for k in range(nights))
            surplus = rate - cost
            spread = units * rate - (units - 1) * cost
            factor = 1 / spread if spread > EPS else F(0)
            for r, q in s.uses:
                for k in range(nights):
                    n = first + k
                    if closed and self.vc[n][r] > q:
                        continue
                    b = bids[n][r]
                    leg = b + surplus * (surplus + b) * factor if surplus > EPS else b * rate / cost
                    if leg > MIN_LEG_RATE:
                        self.legs[n][r].append((s, leg, q))

    def text(self):
        out = []
        for n in range(self.nights):
            out.append("OD %d\n" % (self.first + n))
            for r in range(self.resources):
                out.append("RC Index %d\n" % r)
                for s, leg, q in self.legs[n][r]:
                    out.append(
                        "Rate: %s Leg_Rate: %s, Los: %d, Demand: %s Variance: %s Force_open: %d "
                        "Rank: 0 Pl: -1.000000, Bucket_index: -1\n"
                        % (fmt_f(s.rate), fmt_f(leg), s.los, fmt_f(s.mean * q),
                           fmt_f(s.var * q * q), s.opt_flag))
                out.append("\n")
        return "".join(out)


REF_BIDS = [[199.76270803, 179.66879809], [206.15956592, 186.43193922]]
# (resource, arrival, los, [(mean, var, rate)])
REF_STAYS = [
    (0, 1, 1, [(8, 4, 225), (10, 4, 206), (5, 4, 122)]),
    (0, 1, 2, [(6, 4, 444), (7, 4, 405), (3, 4, 238)]),
    (0, 1, 3, [(3, 4, 512), (5, 9, 459)]),
    (0, 2, 1, [(8, 4, 225), (10, 4, 206), (5, 4, 122)]),
    (0, 2, 2, [(6, 4, 444), (7, 4, 405), (3, 4, 238), (3, 4, 100), (10, 64, 55)]),
    (0, 2, 3, [(3, 4, 512), (5, 9, 459), (4, 9, 297), (5, 9, 100), (12, 121, 49)]),
    (1, 1, 1, [(10, 4, 206), (13, 9, 186), (6, 9, 100), (4, 4, 100), (8, 16, 76), (10, 36, 52)]),
    (1, 1, 2, [(7, 4, 406), (10, 9, 366), (5, 9, 195), (3, 4, 100), (10, 64, 55), (13, 100, 7.1)]),
    (1, 1, 3, [(3, 4, 512), (5, 9, 459), (4, 9, 297), (5, 9, 100)]),
    (1, 2, 1, [(10, 4, 206), (13, 9, 186), (6, 9, 100), (4, 4, 100), (8, 16, 76), (10, 36, 52),
               (14, 64, 27), (18, 100, 3)]),
    (1, 2, 2, [(7, 4, 406), (10, 9, 366), (3, 4, 100), (10, 64, 55), (13, 100, 7.1)]),
    (1, 2, 3, [(3, 4, 512), (5, 9, 459), (4, 9, 297)]),
]


def ref_stays(resource0_quantity=1):
    stays = []
    for resource, arrival, los, rows in REF_STAYS:
        q = resource0_quantity if resource == 0 else 1
        for mean, var, rate in rows:
            stays.append(Stay(arrival, los, mean, var, rate, [(resource, q)]))
    return stays


def ref_unit():
    m = Manager(1, 2, 2)
    m.set_bids(REF_BIDS)
    m.decompose(ref_stays())
    return m.text()


def targeted():
    m = Manager(1, 2, 5)
    m.set_bids([[199.76270803, 179.66879809, 10, 25, 0], [206.15956592, 186.43193922, 10, 75, 1]])
    stays = [Stay(1, 2, 1, 1, rate, [(0, 1)], 1 if rate == 7 else 0)
             for rate in (1, 2, 3, 4, 5, 7, 8, 9, 12)]
    stays += [Stay(1, 2, mean, var, rate, [(1, 1)])
              for mean, var, rate in ((1e-12, 1, 9999), (1, 1, 0), (1, 1, -1), (1, -1, 1))]
    stays += [Stay(1, 3, 1, 1, 100, [(2, 1)]), Stay(2, 2, 1, 1, 100, [(2, 1)]),
              Stay(2, 3, 1, 1, 100, [(2, 1)])]
    stays += [Stay(1, 2, 1, 1, 150, [(3, 1)]), Stay(1, 2, 1, 1, 50, [(3, 1)])]
    stays += [Stay(1, 1, 1, 1, 10, [(4, 1)]), Stay(1, 2, 1, 1, 10, [(4, 1)])]
    stays += [Stay(1, 2, 1, 1, 0.011, [(0, 1)])]
    m.decompose(stays)
    return m.text()


def previous_bid_prices():
    m = Manager(1, 2, 2)
    m.set_bids([[1, 2], [3, 4]])
    m.set_bids(REF_BIDS, previous=True)
    stays = ref_stays()
    m.decompose(stays)
    prev1 = m.text()
    m.reset()
    m.bar = 1
    m.decompose(stays)
    prev2 = m.text()
    m.reset()
    m.prev_bid = [row[:] for row in m.bid]
    m.decompose(stays)
    return prev1, prev2, m.text()


def multi_quantity():
    m = Manager(1, 2, 2)
    m.set_bids(REF_BIDS)
    m.decompose(ref_stays(resource0_quantity=2))
    return m.text()


def multi_resource():
    m = Manager(1, 2, 2)
    m.set_bids([[1, 2], [2, 4]])
    m.decompose([Stay(1, 1, 1, 2, 10, [(0, 1), (1, 1)]), Stay(1, 2, 2, 2, 10, [(0, 1)]),
                 Stay(1, 1, 3, 2, 1, [(0, 1), (1, 1)]), Stay(1, 2, 4, 2, 1, [(0, 1)])])
    return m.text()


def multi_resource2():
    m = Manager(1, 1, 2)
    m.set_bids([[10, 10]])
    m.decompose([Stay(1, 1, 1, 1, 30, [(0, 1), (1, 2)]), Stay(1, 1, 2, 2, 30, [(0, 1), (1, 1)]),
                 Stay(1, 1, 3, 3, 10, [(0, 1), (1, 2)]), Stay(1, 1, 4, 4, 10, [(0, 1), (1, 1)])])
    return m.text()


def multi_resource_w_los():
    m = Manager(1, 4, 2)
    m.set_bids([[1, 4], [2, 3], [3, 0], [4, 0]])
    m.decompose([Stay(1, 2, 1, 1, 15, [(0, 1), (1, 1)]), Stay(1, 4, 2, 2, 15, [(0, 1)]),
                 Stay(1, 2, 3, 3, 5, [(0, 1), (1, 1)]), Stay(1, 4, 4, 4, 5, [(0, 1)]),
                 Stay(3, 2, 5, 5, 10, [(1, 1)])])
    return m.text()


def close_demands_on_zero_vc():
    m = Manager(1, 3, 2)
    m.set_bids([[90, 90]] * 3)
    m.iteration = 2
    m.vc = [[10, 10], [10, 1], [10, 10]]
    m.decompose([Stay(1, 3, 1, 1, 1500, [(0, 1), (1, 2)])])
    return m.text()


def check(label, text, length, lines=()):
    if len(text) != length:
        sys.exit("%s: %d characters, not %d" % (label, len(text), length))
    for line in lines:
        if line not in text:
            sys.exit("%s: no line with %r" % (label, line))


def literal(name, text):
    rows = ["constexpr const char %s[] =" % name]
    for line in text.splitlines(keepends=True):
        rows.append('    "%s"' % line.replace("\n", "\\n"))
    rows[-1] += ";"
    return "\n".join(rows) + "\n"


def main():
    texts = {}
    texts["ref_unit"] = ref_unit()
    check("ref_unit", texts["ref_unit"], 9366, [
        "Rate: 444.000000 Leg_Rate: 218.548938, Los: 2",
        "Rate: 444.000000 Leg_Rate: 225.451062, Los: 2",
        "Rate: 512.000000 Leg_Rate: 167.977161, Los: 3",
        "Rate: 512.000000 Leg_Rate: 173.356173, Los: 3",
        "Rate: 444.000000 Leg_Rate: 222.000000, Los: 2",
        "Rate: 512.000000 Leg_Rate: 170.666667, Los: 3",
        "Rate: 49.000000 Leg_Rate: 16.333333, Los: 3, Demand: 12.000000 Variance: 121.000000",
        "Rate: 3.000000 Leg_Rate: 3.000000, Los: 1, Demand: 18.000000 Variance: 100.000000"])
    texts["targeted_test"] = targeted()
    check("targeted_test", texts["targeted_test"], 4284, [
        "Rate: 1.000000 Leg_Rate: 0.492121", "Rate: 1.000000 Leg_Rate: 0.507879",
        "Force_open: 1",
        "Rate: 1.000000 Leg_Rate: 0.490763, Los: 2, Demand: 1.000000 Variance: -1.000000",
        "Leg_Rate: 33.333333, Los: 3", "Leg_Rate: 50.000000, Los: 2",
        "Leg_Rate: 43.750000", "Leg_Rate: 106.250000", "Leg_Rate: 12.500000",
        "Leg_Rate: 37.500000", "Rate: 10.000000 Leg_Rate: 10.000000, Los: 1",
        "Leg_Rate: 4.263158", "Leg_Rate: 5.736842"])
    if "Rate: 0.011000" in texts["targeted_test"]:
        sys.exit("targeted_test: the stay of rate 0.011 gives a line")
    prev1, prev2, prev3 = previous_bid_prices()
    check("prev1", prev1, 9366, [
        "Rate: 444.000000 Leg_Rate: 220.502262", "Rate: 444.000000 Leg_Rate: 223.497738",
        "Rate: 195.000000 Leg_Rate: 96.007813", "Rate: 195.000000 Leg_Rate: 98.992188"])
    if prev2 != texts["ref_unit"] or prev3 != prev1:
        sys.exit("prev2 must be ref_unit's text and prev3 prev1's")
    texts["prev1"] = prev1
    texts["multi_quantity"] = multi_quantity()
    check("multi_quantity", texts["multi_quantity"], 9392, [
        "Rate: 225.000000 Leg_Rate: 112.500000, Los: 1, Demand: 16.000000 Variance: 16.000000"])
    texts["multi_resource"] = multi_resource()
    check("multi_resource", texts["multi_resource"], 1126, [
        "Leg_Rate: 4.294118", "Leg_Rate: 5.705882", "Leg_Rate: 0.333333", "Leg_Rate: 0.666667"])
    texts["multi_resource2"] = multi_resource2()
    check("multi_resource2", texts["multi_resource2"], 1106, [
        "Rate: 30.000000 Leg_Rate: 10.000000", "Demand: 2.000000 Variance: 4.000000",
        "Leg_Rate: 15.000000", "Leg_Rate: 3.333333", "Leg_Rate: 5.000000",
        "Demand: 6.000000 Variance: 12.000000"])
    texts["multi_resource_w_los"] = multi_resource_w_los()
    check("multi_resource_w_los", texts["multi_resource_w_los"], 2520, [
        "Leg_Rate: 2.000000", "Leg_Rate: 3.166667", "Leg_Rate: 4.333333", "Leg_Rate: 5.500000",
        "Rate: 10.000000 Leg_Rate: 5.000000, Los: 2, Demand: 5.000000 Variance: 5.000000"])
    texts["close_demands_on_zero_vc"] = close_demands_on_zero_vc()
    check("close_demands_on_zero_vc", texts["close_demands_on_zero_vc"], 225, [
        "Rate: 1500.000000 Leg_Rate: 166.666667, Los: 3, Demand: 2.000000 Variance: 4.000000 "
        "Force_open: 0 Rank: 0 Pl: -1.000000, Bucket_index: -1"])

    print("// Written by tests/testext/decmps_expected.py; do not edit by hand.")
    print("// clang-format off")
    names = {"ref_unit": "kRefUnit", "targeted_test": "kTargeted", "prev1": "kPrev1",
             "multi_quantity": "kMultiQuantity", "multi_resource": "kMultiResource",
             "multi_resource2": "kMultiResource2", "multi_resource_w_los": "kMultiResourceWLos",
             "close_demands_on_zero_vc": "kCloseDemandsOnZeroVc"}
    for label, name in names.items():
        print(literal(name, texts[label]))


if __name__ == "__main__":
    main()
