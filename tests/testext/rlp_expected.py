#!/usr/bin/python3
"""Optima of the RLP test's overbooking, linked-types and profit instances, solved apart from
the engine.

The deterministic LP of one room type is written here from the model's rows, read from the
instance folder's tables, and solved with scipy's linprog (HiGHS):

  s(p,g) <= d(p,g) t(p,g)      x(p) = sum_g s(p,g)      sum_g t(p,g) = 1
  sum_{p on night n} x(p) <= v(n),  EC(n) <= v(n) <= EC(n) + B(n)
  w(n) >= sum_p H(p) x(p) - EC(n)
  LY: t(A,g) = t(p,g)
  LS: t(A,g) = t(p,g) and s(p,g)/d(p,g) = s(A,g)/d(A,g)
  NS: sum_g s(p,g)/d(p,g) = sum_g s(A,g)/d(A,g)   (an NS member sells its one price at every g)
  max sum (price E(p) + cost H(p)) nights_in_horizon/L s(p,g) - (walk cost + rate) w(n)

B(n) is the room type's overbooking limit: its override when set, else its upper bound (0 when
not configured). Opened (override and upper bounds -1, as the overbooking sub-test sets them),
it is the instance's MAX_OVERBOOKING_LIMIT (default 1000000), and the house row
sum_r v(r,n) <= sum_r EC(r,n) + house limit holds with the house limit at that value too.
E(p) = 1 - cancel_refund% c - n (1 - c) noshow_refund%, H(p) = (1 - c)(1 - n). The walk cost
is taken without the night's average rate: the script checks that nobody is walked, so any
non-negative rate gives the same optimum.

  /usr/bin/python3 tests/testext/rlp_expected.py
"""
import csv
import os
import sys

import numpy as np
from scipy.optimize import linprog

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "tstbelu", "unit_tests", "belu")
FIRST, LAST = 1, 2  # the test's horizon


def rows(folder, table):
    path = os.path.join(folder, table + ".csv")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        reader = csv.reader(f)
        names = [c.split(":")[0] for c in next(reader)]
        return [dict(zip(names, r)) for r in reader]


def num(x):
    return float(x)


def products(folder, costs=None, refunds=None):
    """The RLP products: per control group, night and length with anchor prices, the anchor and
    each member (LS/NS first, then LY), every one with the anchor's count of price points."""
    members = {}
    for r in rows(folder, "decision_control_config"):
        members.setdefault(int(num(r["control_group_id"])), []).append(
            (int(num(r["product_id"])), r["control_type"].strip().upper()))
    price = {}
    for r in rows(folder, "price_grid_forecast"):
        key = (int(num(r["product_id"])), int(num(r["service_start"])), int(num(r["service_length"])))
        price.setdefault(key, {})[int(num(r["price_id"]))] = num(r["price"])
    demand = {}
    for r in rows(folder, "demand_forecast"):
        key = (int(num(r["product_id"])), int(num(r["service_start"])), int(num(r["service_length"])))
        demand.setdefault(key, {})[int(num(r["price_id"]))] = num(r["demand"])
    rates = {}
    for r in rows(folder, "cancel_noshow_forecast"):
        key = (int(num(r["product_id"])), int(num(r["service_start"])), int(num(r["service_length"])))
        rates[key] = (num(r["cancel_rate"]), num(r["noshow_rate"]))
    lengths = sorted(int(num(r["service_length"])) for r in rows(folder, "service_length_config"))
    rank = {"LS": 0, "NS": 0, "AY": 1, "AN": 1, "LY": 2, "LI": 3}
    out = []
    for group in sorted(members):
        anchor = [p for p, c in members[group] if c[0] == "A"][0]
        linked = sorted(((p, c) for p, c in members[group] if p != anchor), key=lambda m: rank[m[1]])
        for night in range(FIRST, LAST + 1):
            for li, length in enumerate(lengths):
                ids = sorted(price.get((anchor, night, length), {}))
                if not ids:
                    continue
                a = len(out)
                for p, code in [(anchor, "A")] + linked:
                    key = (p, night, length)
                    if key not in price:
                        continue
                    own = sorted(price[key])
                    points = []
                    for g in range(len(ids)):
                        pid = own[0] if code == "NS" else ids[g]
                        cost = costs.get((night - FIRST, li), [0, 0, 0]) if costs else [0, 0, 0]
                        points.append((price[key][pid], demand[key][pid],
                                       cost[g] if g < 3 else 0.0))
                    c, n = rates.get(key, (0.0, 0.0))
                    crp, nrp = (refunds if refunds and key in rates else (0.0, 0.0))
                    out.append(dict(night=night, length=length, code=code, anchor=a,
                                    points=points, E=1 - crp / 100 * c - n * (1 - c) * nrp / 100,
                                    H=(1 - c) * (1 - n)))
    return out


def capacity(folder):
    return {int(num(r["service_period"])): num(r["effective_capacity"])
            for r in rows(folder, "resource_capacity")}


def overbooking(folder):
    limit = {}
    for r in rows(folder, "overbooking_upgrade_config"):
        override, upper = num(r["overbooking_override"]), num(r["overbooking_upper_bound"])
        limit[int(num(r["service_period"]))] = override if override >= 0 else upper
    return limit


def max_overbooking_limit(folder):
    for r in rows(folder, "instance_parameter"):
        if (int(num(r["instance_type"])) == 2 and int(num(r["instance_id"])) == 1
                and r["parameter_name"].strip().upper() == "MAX_OVERBOOKING_LIMIT"):
            return num(r["parameter_value"])
    return 1000000.0


def walk_cost(folder):
    return {int(num(r["service_period"])): num(r["cost_of_walk"])
            for r in rows(folder, "cost_of_walk_config")}


def solve(folder, costs=None, refunds=None, opened=False, cow=None):
    ps = products(folder, costs, refunds)
    ec = capacity(folder)
    cow = cow or walk_cost(folder)
    ob = overbooking(folder)
    if opened:
        ob = {n: max_overbooking_limit(folder) for n in range(FIRST, LAST + 1)}
    nights = list(range(FIRST, LAST + 1))
    col = {}

    def add(name):
        col[name] = len(col)
        return col[name]

    for i, p in enumerate(ps):
        add(("x", i))
        for g in range(len(p["points"])):
            add(("s", i, g))
            add(("t", i, g))
    for n in nights:
        add(("v", n))
        add(("w", n))
    nv = len(col)
    c = np.zeros(nv)
    lb = np.zeros(nv)
    ub = np.full(nv, np.inf)
    A_ub, b_ub, A_eq, b_eq = [], [], [], []

    def row(entries):
        r = np.zeros(nv)
        for k, v in entries:
            r[col[k]] += v
        return r

    for i, p in enumerate(ps):
        inside = min(p["night"] + p["length"] - 1, LAST) - p["night"] + 1
        for g, (pr, d, cost) in enumerate(p["points"]):
            c[col[("s", i, g)]] = -(pr * p["E"] + cost * p["H"]) * inside / p["length"]
            A_ub.append(row([(("s", i, g), 1), (("t", i, g), -d)]))
            b_ub.append(0)
        A_eq.append(row([(("x", i), 1)] + [(("s", i, g), -1) for g in range(len(p["points"]))]))
        b_eq.append(0)
        A_eq.append(row([(("t", i, g), 1) for g in range(len(p["points"]))]))
        b_eq.append(1)
        a = ps[p["anchor"]]
        G = range(len(p["points"]))
        if p["code"] in ("LY", "LI", "LS"):
            for g in G:
                A_eq.append(row([(("t", p["anchor"], g), 1), (("t", i, g), -1)]))
                b_eq.append(0)
        if p["code"] == "LS":
            for g in G:
                A_eq.append(row([(("s", i, g), -1 / p["points"][g][1]),
                                 (("s", p["anchor"], g), 1 / a["points"][g][1])]))
                b_eq.append(0)
        if p["code"] == "NS":
            A_eq.append(row([(("s", i, g), -1 / p["points"][g][1]) for g in G] +
                            [(("s", p["anchor"], g), 1 / a["points"][g][1]) for g in G]))
            b_eq.append(0)
    for n in nights:
        on = [i for i, p in enumerate(ps) if p["night"] <= n < p["night"] + p["length"]]
        A_ub.append(row([(("x", i), 1) for i in on] + [(("v", n), -1)]))
        b_ub.append(0)
        lb[col[("v", n)]] = ec[n]
        limit = ob.get(n, 0.0)
        assert limit >= 0, "an open overbooking limit is not written here"
        ub[col[("v", n)]] = ec[n] + limit
        if opened:  # the house row of the one room type
            A_ub.append(row([(("v", n), 1)]))
            b_ub.append(ec[n] + max(limit, 0))
        A_ub.append(row([(("x", i), ps[i]["H"]) for i in on] + [(("w", n), -1)]))
        b_ub.append(ec[n])
        c[col[("w", n)]] = cow[n]
    res = linprog(c, A_ub=np.array(A_ub), b_ub=b_ub, A_eq=np.array(A_eq), b_eq=b_eq,
                  bounds=list(zip(lb, ub)), method="highs")
    assert res.status == 0, res.message
    walked = sum(res.x[col[("w", n)]] for n in nights)
    assert walked < 1e-9, "walks in the optimum: the night's rate would matter"
    return -res.fun, ps, res.x, col


def report(name, value, ps, x, col):
    print("%s: objective %.9f" % (name, value))
    for i, p in enumerate(ps):
        print("  night %d los %d %-2s x %.6f" % (p["night"], p["length"], p["code"], x[col[("x", i)]]))


def main():
    seven = os.path.join(FIXTURES, "rlpInstance7")
    closed = solve(seven)[0]
    opened = solve(seven, opened=True, cow={n: 50.0 for n in range(FIRST, LAST + 1)})
    report("Test overbooking", *opened)
    print("  without overbooking %.9f" % closed)
    assert opened[0] > closed + 1, "overbooking does not pay on rlpInstance7"
    five = os.path.join(FIXTURES, "rlpInstance5")
    report("test LS NS LY", *solve(five))
    six = os.path.join(FIXTURES, "rlpInstance6")
    costs = {(0, 0): [10.5] * 3, (0, 1): [-5.0] * 3, (1, 0): [-15.5] * 3, (1, 1): [-5.0] * 3}
    report("testProfitOpt", *solve(six, costs, (20.4, 0.4)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
