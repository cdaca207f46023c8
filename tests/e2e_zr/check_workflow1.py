"""Sanity properties of a workflow-1 run on the example hotel, read straight from the table
files with SQLite. Every expectation is computed here from the inputs and the debug copy of
the loaded capacities, not taken from the engine.

check_workflow1.py DATA_FOLDER [SOLD_OUT_NIGHT:RESOURCE ...]
Exits 1 and lists what is wrong when a property fails.
"""
import math
import sqlite3
import sys
from collections import defaultdict

EPS = 1e-6


def rows(folder, table, sql):
    with sqlite3.connect(f"file:{folder}/{table}.qdxdat?mode=ro", uri=True) as db:
        return db.execute(sql).fetchall()


def main():
    folder = sys.argv[1]
    sold_out = {tuple(int(x) for x in a.split(":")) for a in sys.argv[2:]}
    errors = []

    def check(ok, text):
        if not ok and len(errors) < 30:
            errors.append(text)

    status = rows(folder, "optimization_status", "select status_code from optimization_status")
    check(status == [(0.0,)], f"optimization_status {status}, expected one row with code 0")

    capacity = {}  # (night, resource) -> (effective, remaining) as the model loaded them
    for r, d, eff, rem in rows(folder, "opt_write/resource_capacity",
                               "select resource_id, service_period, effective_capacity, "
                               "remaining_capacity from resource_capacity"):
        capacity[(int(d), int(r))] = (eff, rem)
    limit = {}
    for d, r, lim in rows(folder, "overbooking",
                          "select service_period, resource_id, overbooking_limit from overbooking"):
        limit[(int(d), int(r))] = lim

    # Bid prices: one row per night and room type, never negative, and the authorized capacity
    # is what remains plus the overbooking limit, at least 0.
    bids = {}
    for d, r, bid, auth in rows(folder, "bid_price",
                                "select service_period, resource_id, bid_Price, "
                                "authorized_capacity from bid_price"):
        key = (int(d), int(r))
        bids[key] = (bid, auth)
        check(math.isfinite(bid) and bid >= 0, f"bid price {bid} at {key}")
        expected = max(0.0, capacity[key][1] + limit[key])
        check(auth == expected, f"authorized capacity {auth} at {key}, expected {expected}")
    check(set(bids) == set(capacity), "bid_price does not cover every night and room type")
    check(len([k for k in limit if k[1] == -1]) == len({k[0] for k in capacity}),
          "overbooking lacks a whole-house row per night")

    # A sold-out night's bid price closes at least the cheapest rate of one night on that room
    # type (the price grid's nightly rates of the products using it).
    resource_of = {int(p): int(r) for p, r in rows(folder, "product_definition",
                                                   "select product_id, resource_id "
                                                   "from product_definition")}
    nightly = defaultdict(list)  # (night, resource) -> rates of one-night stays
    seg_rates = defaultdict(list)  # segment -> every nightly rate it can pay
    for p, s, start, length, price in rows(folder, "price_grid_forecast",
                                           "select product_id, customer_segment_id, "
                                           "service_start, service_length, price "
                                           "from price_grid_forecast"):
        seg_rates[int(s)].append(price / length)
        if length == 1:
            nightly[(int(start), resource_of[int(p)])].append(price)
    for key in sold_out:
        check(key in bids and bids[key][1] == 0, f"{key} is not sold out: {bids.get(key)}")
        if key in bids:
            cheapest = min(nightly[key])
            check(bids[key][0] >= cheapest,
                  f"sold-out {key}: bid price {bids[key][0]} below the cheapest rate {cheapest}")
    check(all(auth > 0 for k, (bid, auth) in bids.items() if k not in sold_out),
          "a night is sold out that should not be")

    # Bid-price vectors: steps 1, 2, ... without gaps, values never rising.
    vectors = defaultdict(list)
    for d, r, k, value in rows(folder, "bid_price_vector",
                               "select service_period, resource_id, authorized_capacity, "
                               "bid_price from bid_price_vector"):
        vectors[(int(d), int(r))].append((int(k), value))
    check(vectors, "no bid-price vector rows")
    for key, steps in vectors.items():
        steps.sort()
        check([k for k, _ in steps] == list(range(1, len(steps) + 1)), f"vector steps at {key}")
        values = [v for _, v in steps]
        check(all(a + EPS >= b for a, b in zip(values, values[1:])),
              f"vector rises at {key}: {values[:8]}")

    # Occupancy forecast: every night, room type and segment; never above capacity plus the
    # overbooking limit; the adjustment (a cost) only lowers the revenue. Occupancy counts the
    # guests who show, revenue also what cancelled and no-show bookings pay, so a segment's
    # revenue per occupied room lies between its lowest nightly rate and its highest divided by
    # the share of bookings that show.
    segments = {int(s) for (s,) in rows(folder, "customer_segment_product_attr",
                                        "select distinct customer_segment_id "
                                        "from customer_segment_product_attr")}
    not_showing = defaultdict(float)
    for s, c, n in rows(folder, "cancel_noshow_forecast",
                        "select customer_segment_id, max(cancel_rate), max(noshow_rate) "
                        "from cancel_noshow_forecast group by customer_segment_id") + \
            rows(folder, "sold_information",
                 "select customer_segment_id, max(cancel_rate), max(noshow_rate) "
                 "from sold_information group by customer_segment_id"):
        not_showing[int(s)] = max(not_showing[int(s)], 1 - (1 - c) * (1 - n))
    occupancy = defaultdict(float)
    count = 0
    for r, s, d, occ, rev, adj in rows(folder, "occupancy_revenue_forecast",
                                       "select resource_id, customer_segment_id, service_period, "
                                       "occupancy_fcst, revenue_fcst, adjusted_revenue_fcst "
                                       "from occupancy_revenue_forecast"):
        count += 1
        key = (int(d), int(r))
        occupancy[key] += occ
        check(occ >= -EPS and rev >= -EPS, f"negative forecast at {key} segment {s}")
        if occ > EPS:
            rates = seg_rates[int(s)]
            low, high = min(rates), max(rates) / (1 - not_showing[int(s)])
            average = rev / occ
            check(low - EPS <= average <= high + EPS,
                  f"revenue {rev} for occupancy {occ} at {key} segment {s}: "
                  f"{average} a room outside [{low}, {high}]")
        elif occ <= EPS:
            check(abs(rev) < EPS, f"revenue {rev} without occupancy at {key} segment {s}")
        check(adj <= rev + EPS, f"adjusted revenue {adj} above revenue {rev} at {key}")
    check(count == len(capacity) * len(segments),
          f"{count} forecast rows, expected {len(capacity)} x {len(segments)}")
    for key, occ in occupancy.items():
        bound = capacity[key][0] + limit[key]
        check(occ <= bound + EPS, f"occupancy {occ} above capacity plus limit {bound} at {key}")

    # Price decisions: one row per priced stay, a chosen price is one of the pair's grid prices.
    grid = defaultdict(set)
    for p, s, start, length, price in rows(folder, "price_grid_forecast",
                                           "select product_id, customer_segment_id, "
                                           "service_start, service_length, price "
                                           "from price_grid_forecast"):
        grid[(int(p), int(s), int(start), int(length))].add(price)
    decisions = rows(folder, "price_decision",
                     "select product_id, customer_segment_id, service_start, service_length, "
                     "price, demand from price_decision")
    check(decisions, "no price decisions")
    for p, s, start, length, price, demand in decisions:
        key = (int(p), int(s), int(start), int(length))
        if price is not None:
            check(price in grid[key], f"decided price {price} not in the grid of {key}")
        check(demand >= 0, f"negative demand {demand} in the decision of {key}")

    for e in errors:
        print("FAIL:", e)
    print(f"{len(bids)} bid prices, {len(vectors)} vectors, {count} forecast rows, "
          f"{len(decisions)} price decisions checked; {len(sold_out)} sold-out nights")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
