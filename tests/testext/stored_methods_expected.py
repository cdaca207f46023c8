#!/usr/bin/python3
# Expected values of the stored-data method tests on tests/fixtures/tstbelu, worked out from the
# fixture rows and the methods' formulas, independently of the engine. Run once when the fixture
# changes; its numbers are written into stored_methods_test.cpp.
from scipy.stats import norm

# On-the-books wash: product_sold rows (product, start night index, nights, sold, revenue,
# cancel, no-show); revenue_pct 1.0 is a percent. The manager's creation washes once and the
# test washes again, so every sum is doubled.
print("wash")
for label, nights, sold, revenue, los, c, n in [("p1 r101", (0, 1), 3, 450.0, 2, 0.1, 0.05),
                                                 ("p2 r102", (1,), 1, 120.0, 1, 0.0, 0.02)]:
    u = c + n - c * n
    print(label, nights, "sum_s %.17g sum_sq %.17g sum_spq %.17g sum_rev %.17g" % (
        2 * sold, 2 * (1 - u) * sold, 2 * u * (1 - u) * sold, 2 * 0.01 * revenue / los))

# Overbooking set-up: leg_demand rows with bid_price and ovbk_stats.
print("init_ovbk")
# night 0, resource 101: demand 4, los 1, los_rate 100, cancel .1, no-show .05; sum_s 3, sum_rev 450
rev = 100.0 * 4 * 0.01 / 1
print("n0 r101 cancel %.17g noshow %.17g rate %.17g" % (0.1, 0.9 * 0.05 / 0.9, (rev + 450.0) / 7.0))
# night 1, resource 102: demand 2, los 2, los_rate 150, cancel .2, no-show .1; sum_s 1, sum_rev 0
rev = 150.0 * 2 * 0.01 / 2
print("n1 r102 cancel %.17g noshow %.17g rate %.17g" % (0.2, 0.8 * 0.1 / 0.8, rev / 3.0))

# Overbooking update, night 2, resource 102: one bucket (mean 1.5, variance 1, protection 2)
# over the leg_demand6 row (demand 1.5, rate 85, rev_adj -5, cancel .12, no-show .06);
# ovbk_stats2 sum_s 1, sum_rev 100, sum_rev_adj -2.
print("update_ovbk")
z = (2.0 - 1.5) / 1.0
sales = 1.5 - 1.0 * (norm.pdf(z) - z + z * norm.cdf(z))
w = 1.5 * sales / 1.5
rate = ((85.0 + 5.0) * 0.01 * w + 100.0) / (w + 1.0)
adj = (-5.0 * 0.01 * w - 2.0) / (w + 1.0)
print("sales %.17g rate %.17g rev_adj_rate %.17g cancel %.17g noshow %.17g" % (
    sales, rate, adj, 0.12, 0.88 * 0.06 / 0.88))

# Decomposition of marginal_demand at the bid prices: the surplus over the stay's bid prices is
# shared in proportion to surplus + bid price.
print("decmps")
def legs(price, bids):
    cost = sum(bids)
    surplus = price - cost
    spread = len(bids) * price - (len(bids) - 1) * cost
    return [surplus * (surplus + b) / spread + b for b in bids]
print("p1 n0 r101", ["%.17g" % x for x in legs(100.0, [50.0])])
print("p2 n1,n2 r102", ["%.17g" % x for x in legs(150.0, [40.5, 0.0])])

# Leg optimisation (leg_demand rows of the built layout): one fare class on a leg, so the bid
# price at virtual capacity v is the fare times P(D >= v), D normal with the row's mean and
# variance.
print("leg")
for label, fare, mean, var in [("n0 r101", 95.0, 4.0, 4.0), ("n1 r102", 80.0, 2.0, 1.5)]:
    print(label, ["v=%d %.17g" % (v, fare * norm.sf((v - mean) / var ** 0.5)) for v in range(0, 8)])

# Occupancy forecast: only bookings on hand reach it (no bucket matches a leg demand).
# product 1, segment 1: 3 sold over nights 20000-20001 on 101, cancel .1, no-show .05;
# product 2, segment 2: 1 sold on 20001 on 102, no-show .02.
print("ocpn")
print("p1 occupancy %.17g revenue %.17g" % (3 * (1 - (0.1 + 0.05 - 0.005)), 450.0 * 0.01 / 2))
print("p2 occupancy %.17g" % (1 * (1 - 0.02)))
