#!/usr/bin/env python3
"""Expected text of the forecast-extraction test's demand conversion, worked out apart from the
engine from the fixture tables in tests/fixtures/tstbelu/opextract_9973 (typed CSV).

Each night of base occupancy becomes arrivals per length of stay: the first night of a
(forecast instance, segment, product) run splits its total by the length shares; a later night
splits what is left of its total after the stays of earlier nights still in house; when those
exceed the total they are cut by total / carried, and what is cut moves to the stay of the same
arrival night that ends before the night, then along the nights up to it, so the earlier nights
keep their occupancy. Printed: the arrivals of forecast instance 16, segment 1, product 1 that
stay 7 nights, nights 19820 to 19830, as "key-->demand" with six decimals (a value exactly
halfway rounds away from zero, as the engine's formatter does).

Usage: opextract_expected.py [FIXTURE_DIR] > belu/src/testext/tst_belu_opextract_expected.inc
"""
import csv
import datetime
import os
import sys
from decimal import ROUND_HALF_UP, Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "fixtures", "tstbelu", "opextract_9973")


def table(folder, name):
    with open(os.path.join(folder, name + ".csv"), newline="") as f:
        rows = list(csv.reader(f))
    header = [h.split(":")[0].lower() for h in rows[0]]
    return [dict(zip(header, r)) for r in rows[1:] if r]


def weekday(day):
    """1 = Sunday ... 7 = Saturday; day 0 is 1960-01-01."""
    return (datetime.date(1960, 1, 1) + datetime.timedelta(days=day)).isoweekday() % 7 + 1


def load(folder):
    attr = {}
    for r in table(folder, "customer_segment_product_attr"):
        attr[(int(r["forecast_instance_id"]), int(r["customer_segment_id"]),
              int(r["product_id"]))] = int(r["room_type"])
    lengths = {}
    for r in table(folder, "service_length_config"):
        lengths.setdefault(int(r["service_length_config_id"]), []).append(
            int(r["service_length"]))
    config_of = {}
    for r in table(folder, "instance_parameter"):
        if int(r["instance_type"]) == 1 and r["parameter_name"] == "SERVICE_LENGTH":
            config_of[int(r["instance_id"])] = int(r["parameter_value"])
    dow_cfg = {}
    for r in table(folder, "model_parameter"):
        if r["parameter_name"] == "DOW":
            dow_cfg[(int(r["forecast_instance_id"]), int(r["customer_segment_id"]),
                     int(r["product_id"]))] = int(r["parameter_value"])
    dow_id = {}
    for r in table(folder, "dow_config"):
        dow_id[(int(r["dow_config_id"]), int(r["dow"]))] = int(r["dow_id"])
    shares = {}
    for r in table(folder, "service_length_forecast"):
        shares[(int(r["room_type"]), int(r["dow_id"]), int(r["service_length"]))] = float(
            r["value"])
    records = []
    for r in table(folder, "base_occupancy_forecast"):
        fcp = (int(r["forecast_instance_id"]), int(r["customer_segment_id"]),
               int(r["product_id"]))
        day = int(r["service_period"])
        d_id = dow_id[(dow_cfg[fcp], weekday(day))]
        items = [{"los": los, "share": shares.get((attr[fcp], d_id, los), 0.0), "demand": 0.0}
                 for los in lengths[config_of[fcp[0]]]]
        records.append({"fcp": fcp, "day": day, "total": float(r["base_demand"]),
                        "std": float(r["base_demand_std"]), "items": items,
                        "lookback": max(it["los"] for it in items)})
    return records


def carried(records, lo, i):
    return sum(it["demand"] for j in range(lo, i) for it in records[j]["items"]
               if it["los"] >= 2 and j + it["los"] > i)


def occupancy(records, g, night):
    return sum(it["demand"] for j in range(g, night + 1) for it in records[j]["items"]
               if j + it["los"] > night)


def convert(records):
    g = 0
    for i, rec in enumerate(records):
        if i > 0 and records[i - 1]["fcp"] != rec["fcp"]:
            g = i
        total = rec["total"]
        if i == g:
            for it in rec["items"]:
                it["demand"] = total * it["share"]
            continue
        s = max(g, i - rec["lookback"] + 1)
        p = carried(records, s, i)
        if total - p >= 0:
            for it in rec["items"]:
                it["demand"] = it["share"] * (total - p)
            continue
        before = [occupancy(records, g, n) for n in range(g, i)]
        r = total / p
        for j in range(s, i):
            items = records[j]["items"]
            removed, k = 0.0, None
            for pos in range(len(items) - 1, -1, -1):
                it = items[pos]
                if it["los"] >= 2 and j + it["los"] > i:
                    removed += (1 - r) * it["demand"]
                    it["demand"] *= r
                    k = pos
            if k is None or k < 1:
                continue
            items[k - 1]["demand"] += removed
            d = j + items[k - 1]["los"]
            while d < i:
                cand = records[d]["items"]
                target = next((it for it in reversed(cand) if d + it["los"] == i), cand[-1])
                target["demand"] += removed
                d += target["los"]
        after = [occupancy(records, g, n) for n in range(g, i)]
        assert all(abs(a - b) < 1e-9 for a, b in zip(before, after)), (rec["day"], before, after)
        assert abs(carried(records, s, i) - total) < 1e-9, rec["day"]
        for it in rec["items"]:
            it["demand"] = 0.0


def six_decimals(x):
    q = Decimal(x).quantize(Decimal("0.000001"), rounding=ROUND_HALF_UP)
    # Far from a rounding boundary, so the order of additions cannot change the text.
    frac = abs(Decimal(x) * 10**6) % 1
    assert abs(frac - Decimal("0.5")) > Decimal("1e-6"), x
    return "%s" % q


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else FIXTURE
    records = load(folder)
    convert(records)
    by_key = {(rec["fcp"], rec["day"], it["los"]): it["demand"]
              for rec in records for it in rec["items"]}
    print("// Generated by tests/testext/opextract_expected.py from the tables of")
    print("// tests/fixtures/tstbelu/opextract_9973; do not edit.")
    print("static const char kDemandExpected[] =")
    lines = []
    for day in range(19820, 19831):
        value = by_key[((16, 1, 1), day, 7)]
        lines.append('    "16_1_1_%d_7_-->%s\\n"' % (day, six_decimals(value)))
    print("\n".join(lines) + ";")


if __name__ == "__main__":
    main()
