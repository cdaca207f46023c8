#!/usr/bin/env python3
"""Writes hotel data libraries as typed CSV: the bundled example and larger benchmark hotels.

The same flags give the same files, byte for byte: the random numbers come from a generator of
our own (not Python's, whose algorithms may change), every number is formatted explicitly and
every table is written in a fixed order.

Layout of the output folder:
  instances.csv            the instance table (instance_id, instance_path)
  <table>.csv              one data path: the tables of the data library beside it
  <path>/<table>.csv       several data paths (--paths above 1): one folder each
Instance paths are relative to the folder the tables are imported into (see
scripts/run_example.sh), so that the library can live anywhere.

Without flags it writes the example hotel of scripts/run_example.sh: one instance, a year of
nights from 2027-01-01, 3 room types, 5 products, 4 customer segments (2 priceable), 3
lengths of stay, 4 booking windows and 4 price points. With --opemode 1 the demand comes from
forecast-output tables (base occupancy, length-of-stay shares, booking curves, no-show rates,
price elasticities, reference prices) instead of demand_forecast. With --workflow 3 it writes
the tables of the time-based dynamic programme instead: every night of a hotel is an
optimisation instance of its own (one arrival night, stays of one night), priced from the
booking pace (demand on hand at the close of each booking window) with the instance's
reduced tables.

Nights are host day numbers (days since 1960-01-01); CURRENT_PERIOD of the run is the first
night (--start-day).
"""

import argparse
import math
import os
import sys

DAY_2027_01_01 = 24472  # days since 1960-01-01

# Customer segments are drawn from four kinds, in this order, and again for more segments.
RETAIL, ADVANCE, CORPORATE, GROUP = range(4)
KIND_NAMES = ("retail", "advance purchase", "corporate", "group")
PRICEABLE_KINDS = (RETAIL, ADVANCE)
# Mean booking lead time in days, length-of-stay decay, price elasticity, cancel and no-show
# rates of each kind.
LEAD_DAYS = (25.0, 75.0, 10.0, 120.0)
LOS_DECAY = (0.55, 0.45, 0.35, 0.9)
ELASTICITY = (1.8, 2.5, 0.0, 0.0)
CANCEL_RATE = (0.08, 0.02, 0.10, 0.05)
NOSHOW_RATE = (0.03, 0.02, 0.04, 0.02)
# Share of a room type's arrivals by kind, before normalising over the pairs that exist.
ROOM_ONLY_WEIGHT = (0.32, 0.18, 0.16, 0.12)
BREAKFAST_WEIGHT = (0.14, 0.0, 0.08, 0.0)

# Booking windows (days before arrival, start exclusive, end inclusive; the first window also
# holds arrival-day bookings) by their number.
WINDOW_BOUNDS = {
    1: (0, 365),
    2: (0, 30, 365),
    3: (0, 7, 60, 365),
    4: (0, 7, 30, 90, 365),
    5: (0, 7, 14, 30, 90, 365),
    6: (0, 3, 7, 14, 30, 90, 365),
    7: (0, 3, 7, 14, 30, 60, 90, 365),
    8: (0, 3, 7, 14, 30, 60, 90, 180, 365),
}

SEASON_BY_MONTH = (0.85, 0.85, 0.95, 1.0, 1.05, 1.15, 1.25, 1.25, 1.05, 1.0, 0.9, 1.0)
# Demand by weekday (Monday first): leisure kinds peak at the weekend, corporate in the week.
LEISURE_DOW = (0.85, 0.85, 0.9, 0.95, 1.2, 1.3, 0.95)
CORPORATE_DOW = (1.2, 1.3, 1.3, 1.15, 0.7, 0.45, 0.6)


class Rng:
    """SplitMix64: small, fast and the same everywhere."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def uniform(self):
        """A double in [0, 1)."""
        return (self.next64() >> 11) / float(1 << 53)

    def poisson(self, mean):
        """Knuth's method; the means here are small."""
        if mean <= 0.0:
            return 0
        limit = math.exp(-mean)
        k, p = 0, self.uniform()
        while p > limit:
            k += 1
            p *= self.uniform()
        return k


def half_up(x, digits=0):
    """Rounds half away from zero, so that printed values never depend on ties to even."""
    scale = 10.0 ** digits
    return math.floor(abs(x) * scale + 0.5) / scale * (1 if x >= 0 else -1)


def num(x):
    """A number as the CSV holds it: integers without a point, others with up to 6 decimals
    (the callers round them first) and no trailing zeros."""
    if isinstance(x, int):
        return str(x)
    text = ("%.6f" % x).rstrip("0").rstrip(".")
    return "0" if text == "-0" else text


class Table:
    """A CSV file with a typed header, written row by row (libraries can be large). A table
    without rows is not written: the engine warns about an empty optional table, while a
    missing one is simply not there."""

    def __init__(self, folder, name, columns):
        self.path = os.path.join(folder, name + ".csv")
        self.name = name
        self.columns = columns  # (name, type) pairs
        self.file = None

    def add(self, *values):
        assert len(values) == len(self.columns), self.name
        if self.file is None:
            self.file = open(self.path, "w", encoding="utf-8", newline="\n")
            self.file.write(",".join("%s:%s" % c for c in self.columns) + "\n")
        self.file.write(",".join(cell(v) for v in values) + "\n")

    def close(self):
        if self.file is not None:
            self.file.close()
        elif os.path.exists(self.path):
            os.remove(self.path)  # of an earlier run into the same folder


def cell(v):
    if v is None:
        return ""  # missing
    if isinstance(v, str):
        return '"%s"' % v.replace('"', '""') if ("," in v or '"' in v) else v
    return num(v)


def doubles(*names):
    return [(n, "double") for n in names]


# ---- the shape of one hotel -------------------------------------------------------------------


class Hotel:
    """One optimisation instance and its forecast instance."""

    def __init__(self, args, instance_id, forecast_id, seed):
        self.args = args
        self.id = instance_id
        self.forecast_id = forecast_id
        self.rng = Rng(seed)
        # Hotels of one library differ a little in size and price level.
        self.size = 1.0 if instance_id == 1 else 0.8 + 0.4 * self.rng.uniform()
        self.price_level = 1.0 if instance_id == 1 else 0.9 + 0.2 * self.rng.uniform()
        self.start = args.start_day
        self.nights = list(range(args.start_day, args.start_day + args.nights))
        self.lengths = list(range(1, args.lengths + 1))
        self.bounds = WINDOW_BOUNDS[args.windows]
        self.windows = [(w + 1, self.bounds[w], self.bounds[w + 1]) for w in range(args.windows)]
        self.price_ids = list(range(1, args.prices + 1))
        self.share_cache = {}

        self.resources = list(range(1, args.room_types + 1))
        self.capacity = {r: max(4, int(half_up(120 * 0.4 ** (r - 1) * self.size)))
                         for r in self.resources}
        self.nightly = {r: half_up(89 * (1 + 0.45 * (r - 1)) * self.price_level)
                        for r in self.resources}
        top = self.resources[-1]
        self.products = []  # (product id, resource, with breakfast)
        for r in self.resources:
            self.products.append((100 * r + 1, r, False))
            # Breakfast is sold with the two lowest room types, never with the top one alone.
            if r <= 2 and (r != top or len(self.resources) == 1):
                self.products.append((100 * r + 2, r, True))
        self.segments = list(range(1, args.segments + 1))
        self.kind = {s: (s - 1) % 4 for s in self.segments}
        self.pairs = []  # (product, segment) in product order, then segment order
        for p, r, breakfast in self.products:
            for s in self.segments:
                if self.offers(r, breakfast, self.kind[s], top):
                    self.pairs.append((p, s))
        self.room_of = {p: r for p, r, _ in self.products}
        self.breakfast = {p: b for p, _, b in self.products}

    def offers(self, r, breakfast, kind, top):
        lower = r != top or len(self.resources) == 1
        if kind == RETAIL:
            return True
        if kind == ADVANCE:
            return lower and not breakfast
        if kind == CORPORATE:
            return lower
        return lower and not breakfast  # group

    def priceable(self, s):
        return self.kind[s] in PRICEABLE_KINDS

    # Arrivals per night at the middle price, all lengths and booking windows together.
    def base_arrivals(self, p, s):
        r = self.room_of[p]
        weight = lambda pp, ss: (BREAKFAST_WEIGHT if self.breakfast[pp] else ROOM_ONLY_WEIGHT)[
            self.kind[ss]]
        total = sum(weight(pp, ss) for pp, ss in self.pairs if self.room_of[pp] == r)
        # About 0.55 arrivals per room and night, with the average stay near 1.6 nights.
        return 0.55 * self.capacity[r] * weight(p, s) / total

    def night_factor(self, d, s):
        weekday = (d - DAY_2027_01_01 + 4) % 7  # 2027-01-01 is a Friday; Monday is 0
        month = month_of(d)
        dow = CORPORATE_DOW if self.kind[s] == CORPORATE else LEISURE_DOW
        return SEASON_BY_MONTH[month - 1] * dow[weekday]

    def los_shares(self, s):
        q = LOS_DECAY[self.kind[s]]
        raw = [q ** (l - 1) for l in self.lengths]
        return [x / sum(raw) for x in raw]

    # Share of all bookings of a stay made t days before arrival, t = 0 .. 365.
    def lead_shares(self, s):
        m = LEAD_DAYS[self.kind[s]]
        raw = [math.exp(-t / m) for t in range(366)]
        total = sum(raw)
        return [x / total for x in raw]

    def window_share(self, s, lead, w_start, w_end, first, days_left):
        """The share of bookings still to come in a window, days_left days before arrival."""
        lo = 0 if first else w_start + 1
        hi = min(w_end, days_left)
        key = (self.kind[s], lo, hi)
        share = self.share_cache.get(key)
        if share is None:
            share = self.share_cache[key] = sum(lead[lo:hi + 1]) if hi >= lo else 0.0
        return share

    def booked_share(self, lead, days_left):
        return sum(lead[days_left + 1:])

    def stay_price(self, p, s, d, length, price_id):
        r = self.room_of[p]
        nightly = self.nightly[r]
        kind = self.kind[s]
        if kind in PRICEABLE_KINDS:
            q = len(self.price_ids)
            step = 1.0 if q == 1 else 0.85 + 0.5 * (price_id - 1) / (q - 1)
            nightly = nightly * step * SEASON_BY_MONTH[month_of(d) - 1]
            if kind == ADVANCE:
                nightly *= 0.85
        else:
            nightly *= 0.8 if kind == CORPORATE else 0.7
        if self.breakfast[p]:
            nightly += 18
        return half_up(nightly * length * (1 - 0.03 * (length - 1)))

    def price_ids_of(self, s):
        return self.price_ids if self.priceable(s) else [-1]

    def demand_factor(self, p, s, d, length, price_id):
        """Demand at a price relative to the demand at the middle price."""
        if price_id == -1:
            return 1.0
        q = len(self.price_ids)
        middle = self.stay_price(p, s, d, length, (q + 1) // 2)
        price = self.stay_price(p, s, d, length, price_id)
        return math.exp(-ELASTICITY[self.kind[s]] * (price / middle - 1.0))


def month_of(day):
    y, m, _ = civil_from_days(day)
    return m


def civil_from_days(day):
    """Year, month, day of a host day number (days since 1960-01-01)."""
    z = day + 3653 + 719468  # days since 0000-03-01 of the proleptic calendar
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return (y + 1 if m <= 2 else y), m, d


# ---- the tables ---------------------------------------------------------------------------------


def make_tables(args, hotels, folder):
    t = {}

    def table(name, columns):
        t[name] = Table(folder, name, columns)
        return t[name]

    imap = table("instance_map", doubles("optimization_instance_id", "forecast_instance_id",
                                         "service_start"))
    params = table("instance_parameter", doubles("instance_id", "instance_type") +
                   [("parameter_name", "char(32)"), ("parameter_value", "char(32)")])
    lengths = table("service_length_config",
                    doubles("service_length_config_id", "service_length_id", "service_length"))
    windows = table("booking_window_config",
                    doubles("booking_window_config_id", "booking_window_id",
                            "booking_window_start", "booking_window_end"))
    attrs = table("customer_segment_product_attr",
                  doubles("forecast_instance_id", "product_id", "customer_segment_id",
                          "priceable"))
    prod = table("product_definition", doubles("optimization_instance_id", "product_id",
                                               "resource_id", "quantity", "revenue_pct"))
    cap = table("resource_capacity", doubles("optimization_instance_id", "resource_id",
                                             "service_period", "effective_capacity"))
    walk = table("cost_of_walk_config", doubles("optimization_instance_id", "resource_id",
                                                "service_period", "cost_of_walk"))
    ovbk = table("overbooking_upgrade_config",
                 doubles("optimization_instance_id", "resource_id", "service_period",
                         "overbooking_upper_bound", "overbooking_override",
                         "upgrade_upper_bound"))
    upgrade = table("upgrade_path_config", doubles("optimization_instance_id",
                                                   "from_resource_id", "to_resource_id"))
    control = table("decision_control_config",
                    doubles("optimization_instance_id", "customer_segment_id", "product_id",
                            "control_group_id") + [("control_type", "char(2)")])
    grid = table("price_grid_forecast",
                 doubles("optimization_instance_id", "customer_segment_id", "product_id",
                         "service_start", "service_length", "price_id", "price"))
    sold = table("sold_information",
                 doubles("forecast_instance_id", "product_id", "customer_segment_id",
                         "service_start", "service_length", "sold", "revenue", "cancel_rate",
                         "noshow_rate"))
    override = table("remaining_demand_override",
                     doubles("forecast_instance_id", "product_id", "customer_segment_id",
                             "service_start", "service_length", "scale") +
                     (doubles("last_update_dttm", "demand_override", "price")
                      if args.opemode == 1 else []))
    revadj = table("revenue_adjustment",
                   doubles("optimization_instance_id", "product_id", "customer_segment_id",
                           "service_start", "service_length", "price_id",
                           "avg_revenue_adjustment", "revenue_adjustment_type"))
    if args.opemode == 0:
        demand = table("demand_forecast",
                       doubles("optimization_instance_id", "customer_segment_id", "product_id",
                               "service_start", "service_length", "booking_window_id",
                               "price_id", "demand", "demand_std"))
        cancel = table("cancel_noshow_forecast",
                       doubles("optimization_instance_id", "product_id", "customer_segment_id",
                               "service_start", "service_length", "cancel_rate",
                               "noshow_rate", "booking_window_id"))

    for h in hotels:
        f, i = h.forecast_id, h.id
        imap.add(i, f, -1)
        # Each forecast instance has its own configuration ids.
        params.add(f, 1, "SERVICE_LENGTH", str(f))
        params.add(f, 1, "BOOKING_HORIZON", str(f))
        params.add(i, 2, "opt_start_period", str(h.nights[0]))
        params.add(i, 2, "opt_end_period", str(h.nights[-1]))
        for k, l in enumerate(h.lengths):
            lengths.add(f, k + 1, l)
        for w, lo, hi in h.windows:
            windows.add(f, w, lo, hi)
        for p, s in h.pairs:
            attrs.add(f, p, s, 1 if h.priceable(s) else 0)
        for p, r, _ in h.products:
            prod.add(i, p, r, 1, 100)
        for r in h.resources:
            for d in h.nights:
                cap.add(i, r, d, h.capacity[r])
        for r in h.resources:
            for d in h.nights:
                walk.add(i, r, d, half_up(2 * h.nightly[r]))
        for r in h.resources:
            top = r == h.resources[-1]
            ovbk.add(i, r, -1, int(half_up(0.05 * h.capacity[r])), -1,
                     0 if top else int(half_up(0.04 * h.capacity[r])))
        for r in h.resources[:-1]:
            upgrade.add(i, r, r + 1)
        # Room only and breakfast of a room type move together for retail guests: the room-only
        # pair leads, the breakfast pair follows with the same price points.
        group = 0
        for p, r, breakfast in h.products:
            if not breakfast and (p + 1, 1) in h.pairs and (p, 1) in h.pairs:
                group += 1
                control.add(i, 1, p, group, "AY")
                control.add(i, 1, p + 1, group, "LY")
        add_prices_and_demand(h, grid, t.get("demand_forecast"), t.get("cancel_noshow_forecast"))
        add_sold(h, sold)
        add_overrides(h, override, args.opemode)
        # The breakfast costs 18 a night: the revenue of the breakfast products is adjusted.
        for p, s in h.pairs:
            if h.breakfast[p] and s == 1:
                revadj.add(i, p, s, -1, -1, -1, -18, 2)
    if args.opemode == 1:
        add_forecast_outputs(args, hotels, t, folder)
    for x in t.values():
        x.close()


def add_prices_and_demand(h, grid, demand, cancel):
    for p, s in h.pairs:
        lead = h.lead_shares(s)
        los = h.los_shares(s)
        base = h.base_arrivals(p, s)
        kind = h.kind[s]
        for d in h.nights:
            noise = 0.9 + 0.2 * h.rng.uniform()
            night = base * h.night_factor(d, s) * noise
            days_left = d - h.start
            for k, l in enumerate(h.lengths):
                for q in h.price_ids_of(s):
                    grid.add(h.id, s, p, d, l, q, h.stay_price(p, s, d, l, q))
                if demand is None:
                    continue
                factors = [h.demand_factor(p, s, d, l, q) for q in h.price_ids_of(s)]
                for w, lo, hi in h.windows:
                    if days_left < lo:
                        continue  # the window lies wholly in the past
                    share = h.window_share(s, lead, lo, hi, w == 1, days_left)
                    for q, factor in zip(h.price_ids_of(s), factors):
                        mean = night * los[k] * share * factor
                        demand.add(h.id, s, p, d, l, w, q, half_up(mean, 4),
                                   half_up(0.5 * math.sqrt(mean), 4))
                    # Bookings made long before arrival are cancelled more often.
                    cancel.add(h.id, p, s, d, l,
                               half_up(CANCEL_RATE[kind] * (1 + 0.25 * (w - 1)), 4),
                               NOSHOW_RATE[kind], w)


def add_sold(h, sold):
    """Stays on the books for the next two months (later bookings are few and left out),
    and a few stays that arrived in the last two days and stay on."""
    used = {}  # (resource, night) -> rooms sold
    for p, s in h.pairs:
        lead = h.lead_shares(s)
        los = h.los_shares(s)
        base = h.base_arrivals(p, s)
        kind = h.kind[s]
        r = h.room_of[p]
        price_id = (len(h.price_ids) + 1) // 2 if h.priceable(s) else -1
        for d in range(h.start - 2, h.start + min(len(h.nights), 60)):
            days_left = max(d - h.start, 0)
            booked = h.booked_share(lead, days_left) if d >= h.start else 0.6
            for k, l in enumerate(h.lengths):
                if d + l <= h.start:
                    continue
                mean = 0.75 * base * h.night_factor(d, s) * los[k] * booked
                n = h.rng.poisson(mean)
                nights = [x for x in range(d, d + l) if h.start <= x <= h.nights[-1]]
                n = min([n] + [h.capacity[r] - used.get((r, x), 0) for x in nights])
                if n <= 0:
                    continue
                for x in nights:
                    used[(r, x)] = used.get((r, x), 0) + n
                price = h.stay_price(p, s, max(d, h.start), l, price_id)
                sold.add(h.forecast_id, p, s, d, l, n, half_up(n * price, 2),
                         CANCEL_RATE[kind], NOSHOW_RATE[kind])


def add_overrides(h, override, opemode):
    """A city festival in the sixth week: retail demand of its four nights a third higher."""
    festival = [h.start + 38 + j for j in range(4) if 38 + j < len(h.nights)]
    for p, s in h.pairs:
        if h.kind[s] != RETAIL or h.breakfast[p]:
            continue
        for d in festival:
            for l in h.lengths:
                row = [h.forecast_id, p, s, d, l, 1.3]
                if opemode == 1:
                    row += [None, None, None]
                override.add(*row)


# ---- forecast outputs (OPEMODE 1) ---------------------------------------------------------------


def add_forecast_outputs(args, hotels, t, folder):
    def table(name, columns):
        t[name] = Table(folder, name, columns)
        return t[name]

    byvar = table("by_var_list", [("item_name", "char(32)"), ("value", "char(200)")])
    byvar.add("CS_PROD_ATTR_META", "FORECAST_INSTANCE_ID,PRODUCT_ID,CUSTOMER_SEGMENT_ID,PRICEABLE")
    byvar.add("LOS_EST_BY_VAR", "CUSTOMER_SEGMENT_ID,PRODUCT_ID,DOW")
    byvar.add("BKCRV_EST_BY_VAR", "CUSTOMER_SEGMENT_ID,PRODUCT_ID,SERVICE_LENGTH_ID")
    byvar.add("NOSHOW_EST_BY_VAR", "CUSTOMER_SEGMENT_ID,PRODUCT_ID")
    byvar.add("ELASTICITY_EST_BY_VAR", "CUSTOMER_SEGMENT_ID,PRODUCT_ID,BOOKING_WINDOW_ID")
    model = table("model_parameter",
                  doubles("forecast_instance_id", "customer_segment_id", "product_id") +
                  [("parameter_name", "char(32)"), ("parameter_value", "char(32)")])
    dow = table("dow_config", doubles("dow_config_id", "dow", "dow_id"))
    season = table("season_config",
                   doubles("season_config_id", "season_start", "season_end", "season_id"))
    occupancy = table("base_occupancy_forecast",
                      doubles("forecast_instance_id", "customer_segment_id", "product_id",
                              "service_period", "base_demand", "base_demand_std"))
    ref = table("ref_price_forecast",
                doubles("forecast_instance_id", "customer_segment_id", "product_id",
                        "service_start", "service_length", "booking_window_id",
                        "reference_price"))
    los_t = table("service_length_forecast",
                  doubles("CUSTOMER_SEGMENT_ID", "PRODUCT_ID", "DOW", "service_length",
                          "value"))
    curve = table("booking_curve_forecast",
                  doubles("CUSTOMER_SEGMENT_ID", "PRODUCT_ID", "SERVICE_LENGTH_ID",
                          "booking_window_id", "time_to_service", "value"))
    noshow = table("noshow_forecast", doubles("CUSTOMER_SEGMENT_ID", "PRODUCT_ID",
                                              "noshow_rate"))
    elasticity = table("elasticity_forecast",
                       doubles("CUSTOMER_SEGMENT_ID", "PRODUCT_ID", "BOOKING_WINDOW_ID", "beta"))

    # Calendar configuration 1 for everyone: each weekday its own id, one season per month.
    for day in range(1, 8):
        dow.add(1, day, day)
    first, last = args.start_day - 400, args.start_day + args.nights + 400
    d = first
    while d <= last:
        y, m, _ = civil_from_days(d)
        end = d
        while end + 1 <= last and civil_from_days(end + 1)[1] == m:
            end += 1
        season.add(1, d, end, m)
        d = end + 1

    # The by-variable tables have no forecast instance: the first hotel's shapes serve all.
    h0 = hotels[0]
    for p, s in h0.pairs:
        los = h0.los_shares(s)
        for weekday in range(1, 8):
            for l, share in zip(h0.lengths, los):
                los_t.add(s, p, weekday, l, half_up(share, 6))
        noshow.add(s, p, NOSHOW_RATE[h0.kind[s]])
        if h0.priceable(s):
            for w, lo, hi in h0.windows:
                elasticity.add(s, p, w, -ELASTICITY[h0.kind[s]])
        lead = h0.lead_shares(s)
        for k, l in enumerate(h0.lengths):
            # Rooms on hand by days before arrival, as a share of those that arrive: 1 on the
            # day of arrival, falling towards the booking horizon. Group blocks hold a quarter
            # more rooms than they use and release them in the last three weeks, so their
            # curves rise above 1 first. Each window has points at its two ends and in its
            # middle; the days between take the window of the nearer point.
            wash = 0.25 if h0.kind[s] == GROUP else 0.0
            for w, lo, hi in h0.windows:
                for t_days in sorted({lo if w == 1 else lo + 1, (lo + hi + 1) // 2, hi}):
                    on_hand = sum(lead[t_days:]) * (1 + wash * min(t_days, 21) / 21.0)
                    curve.add(s, p, k + 1, w, t_days, half_up(on_hand, 6))

    for h in hotels:
        f = h.forecast_id
        for p, s in h.pairs:
            model.add(f, s, p, "SEASON", "1")
            model.add(f, s, p, "DOW", "1")
            base = h.base_arrivals(p, s)
            los = h.los_shares(s)
            # Occupancy of a night: the arrivals of that night and of the nights before it (in
            # the horizon) that stay on, so that it converts back into these arrivals exactly.
            occ = [0.0] * len(h.nights)
            for j, d in enumerate(h.nights):
                arrivals = base * h.night_factor(d, s) * (0.9 + 0.2 * h.rng.uniform())
                for l, share in zip(h.lengths, los):
                    for x in range(j, min(j + l, len(h.nights))):
                        occ[x] += arrivals * share
            for j, d in enumerate(h.nights):
                occupancy.add(f, s, p, d, half_up(occ[j], 6), half_up(0.5 * math.sqrt(occ[j]), 6))
                if not h.priceable(s):
                    continue
                q = len(h.price_ids)
                for l in h.lengths:
                    for w, lo, hi in h.windows:
                        ref.add(f, s, p, d, l, w, h.stay_price(p, s, d, l, (q + 1) // 2))


# ---- the time-based dynamic programme (--workflow 3) ------------------------------------------


def dp_instance_id(h, j):
    """Night j of hotel h: ids 1000 apart per hotel (--nights is below 1000 here)."""
    return 1000 * h.id + j + 1


def make_tables_dp(args, hotels, folder):
    """The reduced tables that workflow 3 loads; returns the instance ids in order."""
    t = {}

    def table(name, columns):
        t[name] = Table(folder, name, columns)
        return t[name]

    imap = table("instance_map", doubles("optimization_instance_id", "forecast_instance_id",
                                         "service_start"))
    params = table("instance_parameter", doubles("instance_id", "instance_type") +
                   [("parameter_name", "char(32)"), ("parameter_value", "char(32)")])
    lengths = table("service_length_config",
                    doubles("service_length_config_id", "service_length_id", "service_length"))
    windows = table("booking_window_config",
                    doubles("booking_window_config_id", "booking_window_id",
                            "booking_window_start", "booking_window_end"))
    attrs = table("customer_segment_product_attr",
                  doubles("forecast_instance_id", "product_id", "customer_segment_id",
                          "priceable"))
    prod = table("product_definition", doubles("optimization_instance_id", "product_id",
                                               "resource_id"))
    cap = table("resource_capacity", doubles("optimization_instance_id", "resource_id",
                                             "effective_capacity"))
    walk = table("cost_of_walk_config", doubles("optimization_instance_id", "resource_id",
                                                "cost_of_walk"))
    control = table("decision_control_config",
                    doubles("optimization_instance_id", "customer_segment_id", "product_id",
                            "control_group_id") + [("control_type", "char(2)")])
    grid = table("price_grid_forecast",
                 doubles("optimization_instance_id", "customer_segment_id", "product_id",
                         "price_id", "price"))
    pace = table("booking_pace_forecast",
                 doubles("optimization_instance_id", "customer_segment_id", "product_id",
                         "booking_window_id", "price_id", "cumulative_demand"))
    noshow = table("cancel_noshow_forecast",
                   doubles("optimization_instance_id", "product_id", "customer_segment_id",
                           "noshow_rate", "booking_window_id"))
    refund = table("cancel_noshow_refund_config",
                   doubles("optimization_instance_id", "product_id", "customer_segment_id",
                           "cancel_refund_pct", "noshow_refund_pct", "booking_window_id"))
    sold = table("sold_information",
                 doubles("forecast_instance_id", "product_id", "customer_segment_id", "sold",
                         "revenue", "service_start", "cancel_rate", "noshow_rate"))
    revadj = table("revenue_adjustment",
                   doubles("optimization_instance_id", "product_id", "customer_segment_id",
                           "price_id", "avg_revenue_adjustment", "revenue_adjustment_type"))

    ids = []
    for h in hotels:
        f = h.forecast_id
        params.add(f, 1, "SERVICE_LENGTH", str(f))
        params.add(f, 1, "READING_PERIOD", str(f))
        lengths.add(f, 1, 1)
        for w, lo, hi in h.windows:
            windows.add(f, w, lo, hi)
        for p, s in h.pairs:
            attrs.add(f, p, s, 1 if h.priceable(s) else 0)
        for j, d in enumerate(h.nights):
            i = dp_instance_id(h, j)
            ids.append(i)
            imap.add(i, f, d)
            for p, r, _ in h.products:
                prod.add(i, p, r)
            for r in h.resources:
                cap.add(i, r, h.capacity[r])
            for r in h.resources:
                walk.add(i, r, half_up(2 * h.nightly[r]))
            group = 0
            for p, r, breakfast in h.products:
                if not breakfast and (p + 1, 1) in h.pairs and (p, 1) in h.pairs:
                    group += 1
                    control.add(i, 1, p, group, "AY")
                    control.add(i, 1, p + 1, group, "LY")
            for p, s in h.pairs:
                add_pace(h, i, p, s, d, grid, pace, noshow, refund)
                if h.breakfast[p] and s == 1:
                    revadj.add(i, p, s, -1, -18, 2)
        add_sold_dp(h, sold)
    for x in t.values():
        x.close()
    return ids


def add_pace(h, i, p, s, d, grid, pace, noshow, refund):
    """Price points of the night and the demand on hand at the close of each window: the
    bookings of the window and of every window before it. Group blocks wash: in the last window
    they hold 15 % fewer rooms than before it, which the programme reads as cancellations."""
    lead = h.lead_shares(s)
    kind = h.kind[s]
    arrivals = h.base_arrivals(p, s) * h.night_factor(d, s) * (0.9 + 0.2 * h.rng.uniform())
    arrivals *= h.los_shares(s)[0]
    for q in h.price_ids_of(s):
        grid.add(i, s, p, q, h.stay_price(p, s, d, 1, q))
    booked = [sum(lead[(0 if w == 1 else lo + 1):hi + 1]) for w, lo, hi in h.windows]
    for q in h.price_ids_of(s):
        factor = h.demand_factor(p, s, d, 1, q)
        on_hand = 0.0
        cumulative = [0.0] * len(h.windows)
        for b in range(len(h.windows) - 1, -1, -1):
            on_hand += arrivals * factor * booked[b]
            cumulative[b] = on_hand
        if kind == GROUP and len(h.windows) > 1:
            cumulative[0] = 0.85 * cumulative[1]
        for (w, _, _), value in zip(h.windows, cumulative):
            pace.add(i, s, p, w, q, half_up(value, 4))
    for w, _, _ in h.windows:
        noshow.add(i, p, s, NOSHOW_RATE[kind], w)
        refund.add(i, p, s, 0 if kind == ADVANCE else 100, 0, w)


def add_sold_dp(h, sold):
    """Rooms on the books for the nights of the next two months, each a one-night stay."""
    used = {}
    for p, s in h.pairs:
        lead = h.lead_shares(s)
        base = h.base_arrivals(p, s)
        kind = h.kind[s]
        r = h.room_of[p]
        price_id = (len(h.price_ids) + 1) // 2 if h.priceable(s) else -1
        for d in h.nights[:60]:
            mean = 0.75 * base * h.night_factor(d, s) * h.los_shares(s)[0] * h.booked_share(
                lead, d - h.start)
            n = min(h.rng.poisson(mean), h.capacity[r] - used.get((r, d), 0))
            if n <= 0:
                continue
            used[(r, d)] = used.get((r, d), 0) + n
            sold.add(h.forecast_id, p, s, n, half_up(n * h.stay_price(p, s, d, 1, price_id), 2),
                     d, CANCEL_RATE[kind], NOSHOW_RATE[kind])


# ---- main ---------------------------------------------------------------------------------------


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True, help="output folder (made when missing)")
    ap.add_argument("--nights", type=int, default=365, help="nights of the horizon (365)")
    ap.add_argument("--start-day", type=int, default=DAY_2027_01_01,
                    help="first night, a day number since 1960-01-01 (24472 = 2027-01-01)")
    ap.add_argument("--room-types", type=int, default=3, help="room types, 1 to 20 (3)")
    ap.add_argument("--segments", type=int, default=4,
                    help="customer segments (4): retail, advance purchase, corporate, group, "
                         "then again")
    ap.add_argument("--lengths", type=int, default=3, help="lengths of stay 1..N (3)")
    ap.add_argument("--windows", type=int, default=4, help="booking windows, 1 to 8 (4)")
    ap.add_argument("--prices", type=int, default=4, help="price points of priceable pairs (4)")
    ap.add_argument("--instances", type=int, default=1, help="hotels (optimisation instances)")
    ap.add_argument("--paths", type=int, default=1,
                    help="data paths; hotels are dealt to them in turn (1)")
    ap.add_argument("--path-name", default="hotel",
                    help="name of the data path, with a number after it when there are several")
    ap.add_argument("--opemode", type=int, choices=(0, 1), default=0,
                    help="1: forecast-output tables instead of demand_forecast")
    ap.add_argument("--workflow", type=int, choices=(1, 3), default=1,
                    help="3: the tables of the time-based dynamic programme, one instance per "
                         "night (1)")
    ap.add_argument("--seed", type=int, default=18, help="seed of the random numbers (18)")
    args = ap.parse_args(argv)
    checks = [(1 <= args.nights <= 3000, "--nights must be 1 to 3000"),
              (1 <= args.room_types <= 20, "--room-types must be 1 to 20"),
              (1 <= args.segments <= 40, "--segments must be 1 to 40"),
              (1 <= args.lengths <= 14, "--lengths must be 1 to 14"),
              (args.windows in WINDOW_BOUNDS, "--windows must be 1 to 8"),
              (1 <= args.prices <= 20, "--prices must be 1 to 20"),
              (args.instances >= 1, "--instances must be at least 1"),
              (1 <= args.paths <= args.instances, "--paths must be 1 to --instances"),
              (args.start_day >= 3, "--start-day must be at least 3"),
              (args.workflow == 1 or args.opemode == 0, "--workflow 3 has no --opemode 1"),
              (args.workflow == 1 or args.nights <= 999,
               "--workflow 3 makes an instance of every night: --nights must be 1 to 999"),
              (args.path_name.replace("_", "").replace("-", "").isalnum(),
               "--path-name must be letters, digits, '-' and '_'")]
    for ok, message in checks:
        if not ok:
            ap.error(message)

    os.makedirs(args.out, exist_ok=True)
    names = ([args.path_name] if args.paths == 1 else
             ["%s%d" % (args.path_name, k + 1) for k in range(args.paths)])
    instance_rows = []
    for k, name in enumerate(names):
        hotels = [Hotel(args, i, 10 * i, args.seed * 1000003 + i)
                  for i in range(k + 1, args.instances + 1, args.paths)]
        folder = args.out if args.paths == 1 else os.path.join(args.out, name)
        os.makedirs(folder, exist_ok=True)
        if args.workflow == 3:
            instance_rows += [(i, name) for i in make_tables_dp(args, hotels, folder)]
        else:
            instance_rows += [(h.id, name) for h in hotels]
            make_tables(args, hotels, folder)
    instances = Table(args.out, "instances",
                      [("instance_id", "double"), ("instance_path", "char(200)")])
    for row in sorted(instance_rows):
        instances.add(*row)
    instances.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
