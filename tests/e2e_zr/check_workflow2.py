"""Sanity properties of a workflow-2 run (the randomized LP) on a generated hotel, read straight
from the table files with SQLite. Every expectation is computed here from the inputs and the
debug copy of the loaded capacities, not taken from the engine.

check_workflow2.py DATA_FOLDER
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
    check(all(k in limit for k in capacity), "overbooking does not cover every night and room")

    # Bid prices: one row per night and room type, finite and never negative; the authorized
    # capacity is what remains plus the overbooking limit, at least 0.
    bids = {}
    for d, r, bid, auth in rows(folder, "bid_price",
                                "select service_period, resource_id, bid_Price, "
                                "authorized_capacity from bid_price"):
        key = (int(d), int(r))
        bids[key] = (bid, auth)
        check(bid is not None and math.isfinite(bid) and bid >= -EPS, f"bid price {bid} at {key}")
        expected = max(0.0, capacity[key][1] + limit[key])
        check(auth == expected, f"authorized capacity {auth} at {key}, expected {expected}")
    check(set(bids) == set(capacity), "bid_price does not cover every night and room type")

    # Product bid prices of the averaged simulations: finite and never negative, one row per
    # price point of the grid.
    products = rows(folder, "product_bid_price_final_1",
                    "select prod_id, cs_id, service_start, service_length, bid_price "
                    "from product_bid_price_final_1")
    check(products, "no product bid prices")
    for p, s, start, length, bid in products:
        check(bid is not None and math.isfinite(bid) and bid >= -EPS,
              f"product bid price {bid} of {(p, s, start, length)}")

    # Occupancy forecast: never negative, never above capacity plus the overbooking limit.
    occupancy = defaultdict(float)
    count = 0
    for r, s, d, occ, rev in rows(folder, "occupancy_revenue_forecast",
                                  "select resource_id, customer_segment_id, service_period, "
                                  "occupancy_fcst, revenue_fcst from occupancy_revenue_forecast"):
        count += 1
        key = (int(d), int(r))
        check(occ is not None and occ >= -EPS and rev >= -EPS,
              f"negative forecast at {key} segment {s}")
        occupancy[key] += occ
    check(count > 0, "no occupancy forecast")
    for key, occ in occupancy.items():
        bound = capacity[key][0] + max(0.0, limit[key])
        check(occ <= bound + EPS, f"occupancy {occ} above capacity plus limit {bound} at {key}")

    # Price decisions: a chosen price is one of the pair's grid prices.
    grid = defaultdict(set)
    for p, s, start, length, price in rows(folder, "price_grid_forecast",
                                           "select product_id, customer_segment_id, "
                                           "service_start, service_length, price "
                                           "from price_grid_forecast"):
        grid[(int(p), int(s), int(start), int(length))].add(price)
    decisions = rows(folder, "price_decision",
                     "select product_id, customer_segment_id, service_start, service_length, "
                     "price from price_decision")
    check(decisions, "no price decisions")
    for p, s, start, length, price in decisions:
        key = (int(p), int(s), int(start), int(length))
        if price is not None:
            check(price in grid[key], f"decided price {price} not in the grid of {key}")

    for e in errors:
        print("FAIL:", e)
    print(f"{len(bids)} bid prices, {len(products)} product bid prices, {count} forecast rows, "
          f"{len(decisions)} price decisions checked")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
