#!/usr/bin/python3
"""Reference numbers of the time-based programme tests (time_dp_run_test.cpp), computed
independently of the engine: the classic single-resource recursion (Lee and Hersh) for
bookings without cancellations or no-shows, and a direct transcription of the programme with
cancellations, no-shows and overbooking using scipy's binomial. Run it to print the tables that
the tests hold."""

import math
from scipy.stats import binom


def classic(capacity, periods, streams):
    """V_t(x), x = rooms sold; each period brings at most one request of each stream
    (probability q e^-q), accepted when its price exceeds the value of the room."""
    v = [[0.0] * (capacity + 1)]
    for t in range(1, periods + 1):
        prev = v[-1]
        cur = []
        for x in range(capacity + 1):
            gain = 0.0
            if x < capacity:
                delta = prev[x] - prev[x + 1]
                for q, price in streams:
                    gain += q * math.exp(-q) * max(0.0, price - delta)
            cur.append(prev[x] + gain)
        v.append(cur)
    # Bid price of one more booking with x on hand, before period t + 1.
    return [[v[t][x] - v[t][x + 1] for x in range(capacity)] for t in range(periods)]


def general(cap, vc, w, noshow, windows, part_window, demands, refund, show):
    """windows: [(cancel rate, partitions)]; part_window[t-1]: window of partition t;
    demands[b]: [(demand, net, rev_adj)] (one pair); refund/show: per partition 0..T."""
    T = len(part_window)
    s = [math.exp(math.log(1 - c) / n) if 1 - c >= 1e-6 else 0.0 for c, n in windows]
    V = [[0.0] * (vc + 1) for _ in range(T + 1)]
    W = [[0.0] * (vc + 2) for _ in range(T + 1)]
    B = [[0.0] * (vc + 1) for _ in range(T)]
    for x in range(cap + 1, vc + 1):
        V[0][x] = -w * sum((k - cap) * binom.pmf(k, x, 1 - noshow) for k in range(cap + 1, x + 1))
        W[0][x] = sum(binom.pmf(j, x, s[0]) * V[0][j] for j in range(cap + 1, x + 1))
    W[0][vc + 1] = W[0][vc] - w
    for t in range(1, T + 1):
        b = part_window[t - 1]
        n = windows[b][1]
        surv = 1.0 if t == T else s[part_window[t]]
        for x in range(vc + 1):
            B[t - 1][x] = max(0.0, W[t - 1][x] - W[t - 1][x + 1])
            gain = 0.0
            for d, net, adj in demands[b]:
                q = d / n
                g = (1 - refund[t]) * net + show[t] * adj - B[t - 1][x]
                gain += q * math.exp(-q) * max(0.0, g)
            V[t][x] = W[t - 1][x] + gain
        for x in range(vc + 1):
            W[t][x] = sum(binom.pmf(j, x, surv) * V[t][j] for j in range(x + 1))
        W[t][vc + 1] = W[t][vc] - w
    return B, V


def show_table(name, rows):
    print(name)
    for row in rows:
        print("  {" + ", ".join("%.12f" % v for v in row) + "},")


if __name__ == "__main__":
    show_table("one stream: price 100, 2.4 requests over 4 partitions, 3 rooms",
               classic(3, 4, [(0.6, 100.0)]))
    show_table("two streams: 120 (1.6) and 70 (3.2) over 4 partitions, 3 rooms",
               classic(3, 4, [(0.4, 120.0), (0.8, 70.0)]))
    B, V = general(cap=2, vc=3, w=300.0, noshow=0.1,
                   windows=[(0.1, 1), (0.3, 2)], part_window=[0, 1, 1],
                   demands=[[(0.5, 100.0, 0.0)], [(1.2, 150.0, -10.0)]],
                   refund=[0.0, 0.02, 0.05, 0.08], show=[0.9, 0.88, 0.85, 0.8])
    show_table("general: bid prices B_t(x), t = 0..2", B)
    show_table("general: values V_t(x), t = 0..3", V)
