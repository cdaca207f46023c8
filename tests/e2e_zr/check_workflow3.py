"""Properties of a workflow-3 run on a generated hotel, read straight from the table files with
SQLite and checked against the inputs.

check_workflow3.py DATA_FOLDER
Exits 1 and lists what is wrong when a property fails.
"""
import math
import sqlite3
import sys
from collections import defaultdict

EPS = 1e-9


def rows(folder, table, sql):
    with sqlite3.connect(f"file:{folder}/{table}.qdxdat?mode=ro", uri=True) as db:
        return db.execute(sql).fetchall()


def main():
    folder = sys.argv[1]
    errors = []

    def check(ok, text):
        if not ok and len(errors) < 30:
            errors.append(text)

    instances = sorted(int(i) for (i,) in rows(folder, "instance_map",
                                               "select optimization_instance_id from instance_map"))
    status = rows(folder, "optimization_status",
                  "select optimization_instance_id, status_code from optimization_status")
    check(sorted((int(i), c) for i, c in status) == [(i, 0.0) for i in instances],
          f"optimization_status {status}, expected code 0 for {instances}")
    resources = sorted({int(r) for (r,) in rows(folder, "resource_capacity",
                                                "select resource_id from resource_capacity")})
    walk = {(int(i), int(r)): c for i, r, c in rows(
        folder, "cost_of_walk_config",
        "select optimization_instance_id, resource_id, cost_of_walk from cost_of_walk_config")}

    # Bid prices: every instance and room type, partitions 1..n, bookings on hand 0..vc with
    # the same vc in every partition, finite and non-negative, the last one (the house full)
    # at least the cost of walk; and not falling as bookings on hand rise.
    bids = defaultdict(dict)  # (instance, resource) -> partition -> [bid by x]
    for i, r, f, x, b in rows(folder, "time_dp_bid_price",
                              "select optimization_instance_id, resource_id, partition_id, "
                              "num_onbooks, bid_price from time_dp_bid_price"):
        cell = bids[(int(i), int(r))].setdefault(int(f), {})
        cell[int(x)] = b
    check(set(bids) == {(i, r) for i in instances for r in resources},
          f"time_dp_bid_price covers {sorted(bids)}")
    vc = {}
    falls = 0
    for key, parts in bids.items():
        check(sorted(parts) == list(range(1, len(parts) + 1)), f"partitions of {key}")
        sizes = {len(v) for v in parts.values()}
        check(len(sizes) == 1, f"bookings on hand differ between partitions of {key}")
        vc[key] = max(sizes) - 1
        for f, by_x in parts.items():
            values = [by_x[x] for x in range(len(by_x))]
            check(all(math.isfinite(v) and v >= 0 for v in values),
                  f"bid price not finite or negative at {key} partition {f}")
            check(values[-1] >= walk[key] - EPS,
                  f"full-house bid price {values[-1]} below the cost of walk at {key}/{f}")
            falls += sum(1 for a, b in zip(values, values[1:]) if b < a - 1e-7)
    check(falls == 0, f"bid prices fall with more bookings on hand in {falls} places")

    # Partitions per booking window add up to the partitions of the bid prices.
    per_window = defaultdict(int)
    for i, r, w, n in rows(folder, "time_dp_bw_partition",
                           "select optimization_instance_id, resource_id, booking_window_id, "
                           "num_partitions from time_dp_bw_partition"):
        check(n >= 1, f"window {w} of {(i, r)} has {n} partitions")
        per_window[(int(i), int(r))] += int(n)
    for key, parts in bids.items():
        check(per_window[key] == len(parts),
              f"{key}: windows hold {per_window[key]} partitions, bid prices {len(parts)}")

    # Decisions: every pair's states are those of its room type; a price is missing or one of
    # the pair's grid points with its price.
    room = {(int(i), int(p)): int(r) for i, p, r in rows(
        folder, "product_definition",
        "select optimization_instance_id, product_id, resource_id from product_definition")}
    grid = {(int(i), int(s), int(p), int(q)): price for i, s, p, q, price in rows(
        folder, "price_grid_forecast",
        "select optimization_instance_id, customer_segment_id, product_id, price_id, price "
        "from price_grid_forecast")}
    states = defaultdict(set)
    offered = 0
    for i, p, s, f, x, q, price in rows(
            folder, "time_dp_price_decision",
            "select optimization_instance_id, product_id, customer_segment_id, partition_id, "
            "num_onbooks, price_id, price from time_dp_price_decision"):
        i, p, s = int(i), int(p), int(s)
        states[(i, p, s)].add((int(f), int(x)))
        check((q is None) == (price is None), f"price id {q} with price {price}")
        if q is None:
            continue
        offered += 1
        key = (i, s, p, int(q))
        check(key in grid and abs(grid[key] - price) < 1e-9,
              f"decision {q} at {price} is not a grid point of {(i, s, p)}")
    check(offered > 0, "no state offers a price")
    pairs = {(int(i), int(p), int(s)) for i, p, s in rows(
        folder, "booking_pace_forecast",
        "select optimization_instance_id, product_id, customer_segment_id "
        "from booking_pace_forecast")}
    check(set(states) == pairs, f"decisions for {sorted(states)}, pace for {sorted(pairs)}")
    for (i, p, s), seen in states.items():
        key = (i, room[(i, p)])
        expected = {(f, x) for f in range(1, len(bids[key]) + 1) for x in range(vc[key] + 1)}
        check(seen == expected, f"states of {(i, p, s)} are not those of its room type")

    for e in errors:
        print("FAIL:", e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
