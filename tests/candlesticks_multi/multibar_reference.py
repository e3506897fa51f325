"""Plain-Python statements of the three- to five-bar candle pattern rules.

Each function takes the bars of one window, oldest first, as (open, high, low,
close) tuples and answers the pattern code (+1.0, -1.0 or 0.0). They are written
straight from the rules' wording, comparison by comparison, in float64 (Python
floats), so the extension must agree with them bit for bit.
"""


def rng(b):
    return b[1] - b[2]


def body(b):
    return abs(b[3] - b[0])


def top(b):
    return max(b[0], b[3])


def bottom(b):
    return min(b[0], b[3])


def upper(b):
    return b[1] - top(b)


def lower(b):
    return bottom(b) - b[2]


def bull(b):
    return b[3] > b[0]


def bear(b):
    return b[3] < b[0]


def doji_star(b1, b2):
    if rng(b2) <= 0 or rng(b1) <= 0:
        return 0.0
    d1 = b1[3] - b1[0]
    if 0.5 * rng(b1) > abs(d1):
        return 0.0
    if body(b2) > 0.1 * rng(b2):
        return 0.0
    if b1[3] > top(b2) and d1 < 0:
        return 1.0
    if d1 > 0 and b1[3] < bottom(b2):
        return -1.0
    return 0.0


def hikkake(b1, b2, b3):
    if not (b2[1] < b1[1] and b2[2] > b1[2]):
        return 0.0
    if b3[1] < b2[1] and b3[2] < b2[2]:
        return 1.0
    if b3[1] > b2[1] and b3[2] > b2[2]:
        return -1.0
    return 0.0


def hikkake_modified(b1, b2, b3, b4):
    if not (b2[1] < b1[1] and b2[2] > b1[2]):
        return 0.0
    if not (b3[1] < b2[1] and b3[2] > b2[2]):
        return 0.0
    e = rng(b2) * 0.2
    if b2[3] <= b2[2] + e and b4[1] < b3[1] and b4[2] < b3[2]:
        return 1.0
    if b4[1] > b3[1] and b4[2] > b3[2] and b2[3] >= b2[1] - e:
        return -1.0
    return 0.0


def gap_side_by_side_white(b1, b2, b3):
    o2, c2, o3, c3 = b2[0], b2[3], b3[0], b3[3]
    if rng(b2) <= 0 or o2 >= c2 or o3 >= c3:
        return 0.0
    if abs(o3 - o2) > 0.1 * rng(b2):
        return 0.0
    if c2 - o2 > 2 * (c3 - o3) or c3 - o3 > 2 * (c2 - o2):
        return 0.0
    if bottom(b2) > top(b1):
        return 1.0
    if bottom(b1) > top(b2):
        return -1.0
    return 0.0


def tasuki_gap(b1, b2, b3):
    o1, c1, o2, c2, o3, c3 = b1[0], b1[3], b2[0], b2[3], b3[0], b3[3]
    if c1 > o1:
        ok = c2 > o2 and c1 < o2 and c3 < o3 and o2 < o3 < c2 and c1 < c3 < o2
        return 1.0 if ok else 0.0
    ok = o1 > c1 and o2 > c2 and o2 < c1 and o3 < c3 and c2 < o3 < o2 and o2 < c3 < c1
    return -1.0 if ok else 0.0


def upside_gap_two_crows(b1, b2, b3):
    o1, c1, o2, c2, o3, c3 = b1[0], b1[3], b2[0], b2[3], b3[0], b3[3]
    ok = c1 > o1 and o2 > c2 and c2 > c1 and c3 < o3 and o3 > o2 and c3 < c2 and c3 > c1
    return -1.0 if ok else 0.0


def morning_evening_star(b1, b2, b3):
    o1, c1, o3, c3 = b1[0], b1[3], b3[0], b3[3]
    if c3 == o3 or c1 == o1:
        return 0.0
    if 2 * body(b2) > body(b1) or 2 * body(b2) > body(b3):
        return 0.0
    p = 0.3 * body(b1)
    if c3 > c1 + p and c3 > o3 and o1 > c1 and c1 > top(b2):
        return 1.0
    if o1 < c1 and c1 < bottom(b2) and c3 < o3 and c3 < c1 - p:
        return -1.0
    return 0.0


def morning_doji_star(b1, b2, b3, penetration=0.3):
    o1, c1, o3, c3 = b1[0], b1[3], b3[0], b3[3]
    if rng(b1) <= 0 or rng(b2) <= 0:
        return 0.0
    if 0.5 * rng(b1) > o1 - c1:
        return 0.0
    if body(b2) > 0.1 * rng(b2):
        return 0.0
    if (bottom(b3) > top(b2) and c3 > o3 and c1 > top(b2)
            and c3 > c1 + penetration * (o1 - c1)):
        return 1.0
    return 0.0


def evening_doji_star(b1, b2, b3, penetration=0.3):
    o1, c1, o3, c3 = b1[0], b1[3], b3[0], b3[3]
    if rng(b1) <= 0 or rng(b2) <= 0:
        return 0.0
    if 0.5 * rng(b1) > c1 - o1:
        return 0.0
    if body(b2) > 0.1 * rng(b2):
        return 0.0
    if (bottom(b2) > top(b3) and o3 > c3 and bottom(b2) > c1
            and c3 < c1 - penetration * (c1 - o1)):
        return -1.0
    return 0.0


def abandoned_baby(b1, b2, b3, tolerance=0.001):
    if body(b2) > tolerance * max(abs(b2[0]), abs(b2[3])):
        return 0.0
    if b1[0] > b1[3] and b1[2] > b2[1] and b3[3] > b3[0] and b3[2] > b2[1]:
        return 1.0
    if b1[3] > b1[0] and b2[2] > b1[1] and b3[3] < b3[0] and b3[1] < b2[2]:
        return -1.0
    return 0.0


def three_soldiers_or_crows(b1, b2, b3):
    o1, c1, o2, c2, o3, c3 = b1[0], b1[3], b2[0], b2[3], b3[0], b3[3]
    if (bull(b1) and bull(b2) and bull(b3) and c2 > c1 and c3 > c2
            and o1 <= o2 <= c1 and o2 <= o3 <= c2):
        return 1.0
    if (bear(b1) and bear(b2) and bear(b3) and c2 < c1 and c3 < c2
            and c1 <= o2 <= o1 and c2 <= o3 <= o2):
        return -1.0
    return 0.0


def identical_three_crows(b1, b2, b3, tolerance=0.001):
    o2, c1, o3, c2, c3 = b2[0], b1[3], b3[0], b2[3], b3[3]
    ok = (bear(b1) and bear(b2) and bear(b3) and c1 > c2 > c3
          and abs(o2 - c1) <= tolerance * max(abs(o2), abs(c1))
          and abs(o3 - c2) <= tolerance * max(abs(o3), abs(c2)))
    return -1.0 if ok else 0.0


def advance_block(b1, b2, b3):
    o1, c1, o2, c2, o3, c3 = b1[0], b1[3], b2[0], b2[3], b3[0], b3[3]
    ok = (bull(b1) and bull(b2) and bull(b3) and c1 < c2 < c3
          and o1 <= o2 <= c1 and o2 <= o3 <= c2
          and body(b2) < body(b1) and body(b3) < body(b2)
          and upper(b2) <= upper(b3) and upper(b3) > 0)
    return -1.0 if ok else 0.0


def stalled_pattern(b1, b2, b3):
    if rng(b3) <= 0 or rng(b1) <= 0 or rng(b2) <= 0:
        return 0.0
    if not (bull(b1) and bull(b2) and bull(b3) and b1[3] < b2[3] < b3[3]
            and body(b1) >= 0.5 * rng(b1) and body(b2) >= 0.5 * rng(b2)
            and body(b3) <= 0.3 * rng(b3)):
        return 0.0
    return -1.0 if b3[0] >= b2[3] - 0.1 * rng(b2) else 0.0


def three_stars_in_south(b1, b2, b3, tolerance=0.001):
    t = tolerance * max(abs(b3[1]), abs(b3[2]))
    ok = (bear(b1) and bear(b2) and bear(b3) and body(b1) <= lower(b1)
          and body(b2) < body(b1) and b1[3] <= b2[0] <= b1[0]
          and b2[3] > b1[3] and b2[2] > b1[2]
          and upper(b3) <= t and lower(b3) <= t
          and b3[1] < b2[1] and b3[2] > b2[2])
    return 1.0 if ok else 0.0


def three_inside(b1, b2, b3):
    o1, c1, o2, c2, c3 = b1[0], b1[3], b2[0], b2[3], b3[3]
    if c1 == o1 or c2 == o2 or body(b2) >= body(b1):
        return 0.0
    if bear(b1) and bull(b2) and o2 >= c1 and c2 <= o1 and bull(b3) and c3 > o1:
        return 1.0
    if bull(b1) and bear(b2) and c2 >= o1 and o2 <= c1 and bear(b3) and c3 < o1:
        return -1.0
    return 0.0


def three_outside(b1, b2, b3):
    o1, c1, o2, c2, c3 = b1[0], b1[3], b2[0], b2[3], b3[3]
    if c1 == o1 or body(b1) >= body(b2):
        return 0.0
    if bear(b1) and bull(b2) and o2 <= c1 and c2 >= o1 and bull(b3) and c3 > c2:
        return 1.0
    if bull(b1) and bear(b2) and o2 >= c1 and c2 <= o1 and bear(b3) and c3 < c2:
        return -1.0
    return 0.0


def two_crows(b1, b2, b3):
    o1, c1, o2, c2, o3, c3 = b1[0], b1[3], b2[0], b2[3], b3[0], b3[3]
    ok = (bull(b1) and bear(b2) and c2 > c1 and bear(b3)
          and c2 < o3 < o2 and o1 < c3 < c1)
    return -1.0 if ok else 0.0


def is_doji(b):
    return rng(b) > 0 and body(b) <= 0.1 * rng(b)


def tristar(b1, b2, b3):
    if not (is_doji(b1) and is_doji(b2) and is_doji(b3)):
        return 0.0
    if bottom(b2) > top(b1) and top(b2) > top(b3):
        return -1.0
    if top(b2) < bottom(b1) and bottom(b2) < bottom(b3):
        return 1.0
    return 0.0


def tower_top_bottom(b1, b2, b3):
    long1 = rng(b1) > 0 and body(b1) / rng(b1) >= 0.5
    small2 = not (rng(b2) > 0) or body(b2) / rng(b2) <= 0.3
    long3 = rng(b3) > 0 and body(b3) / rng(b3) >= 0.5
    if not (long1 and small2 and long3):
        return 0.0
    if b1[3] > b1[0]:
        return -1.0 if b3[3] <= b3[0] else 0.0
    return 1.0 if b3[3] > b3[0] else 0.0


def unique_three_river(b1, b2, b3):
    ok = (b1[3] < b1[0] and b1[0] - b1[3] >= 0.5 * rng(b1) and b2[3] < b2[0]
          and b2[0] <= b1[0] and b2[3] >= b1[3] and b2[2] < b1[2]
          and b3[3] > b3[0] and b3[3] - b3[0] <= 0.3 * rng(b3) and b3[1] <= b2[3])
    return 1.0 if ok else 0.0


def stick_sandwich(b1, b2, b3):
    ok = (b1[3] < b1[0] and b2[3] > b2[0] and b3[3] < b3[0] and b2[2] > b1[3]
          and abs(b3[3] - b1[3]) <= 0.1 * rng(b1))
    return 1.0 if ok else 0.0


def upside_gap_three_methods(b1, b2, b3):
    o1, c1, o2, c2, o3, c3 = b1[0], b1[3], b2[0], b2[3], b3[0], b3[3]
    ok = c1 > o1 and c2 > o2 and o2 > c1 and c3 < o3 and o2 < o3 < c2 and o1 < c3 < c1
    return 1.0 if ok else 0.0


def downside_gap_three_methods(b1, b2, b3):
    o1, c1, o2, c2, o3, c3 = b1[0], b1[3], b2[0], b2[3], b3[0], b3[3]
    ok = c1 < o1 and c2 < o2 and o2 < c1 and c3 > o3 and c2 < o3 < o2 and c1 < c3 < o1
    return -1.0 if ok else 0.0


def three_line_strike(b1, b2, b3, b4):
    o1, c1, o2, c2, o3, c3, o4, c4 = (b1[0], b1[3], b2[0], b2[3], b3[0], b3[3],
                                      b4[0], b4[3])
    if (c1 > o1 and c2 > o2 and c3 > o3 and c2 > c1 and c3 > c2 and o1 <= o2 <= c1
            and o2 <= o3 <= c2 and o4 > c4 and o4 > c3 and c4 < o1):
        return 1.0
    if (o1 > c1 and o2 > c2 and o3 > c3 and c2 < c1 and c3 < c2 and c1 <= o2 <= o1
            and c2 <= o3 <= o2 and c4 > o4 and o4 < c3 and c4 > o1):
        return -1.0
    return 0.0


def breakaway(b1, b2, b3, b4, b5):
    o1, c1, o2, c2, o4, c4, o5, c5 = (b1[0], b1[3], b2[0], b2[3], b4[0], b4[3],
                                      b5[0], b5[3])
    h2, l2, h3, l3, h4, l4 = b2[1], b2[2], b3[1], b3[2], b4[1], b4[2]
    if (c1 < o1 and c2 < o2 and o2 < c1 and h3 < h2 and l3 < l2 and c4 < o4
            and h4 < h3 and l4 < l3 and c5 > o5 and o2 < c5 < c1):
        return 1.0
    if (c1 > o1 and c2 > o2 and o2 > c1 and h3 > h2 and l3 > l2 and c4 > o4
            and h4 > h3 and l4 > l3 and c5 < o5 and c1 < c5 < o2):
        return -1.0
    return 0.0


def mat_hold(b1, b2, b3, b4, b5, penetration=0.5):
    o1, c1 = b1[0], b1[3]
    if not rng(b1) > 0:
        return 0.0
    if not c1 - o1 >= 0.5 * rng(b1):
        return 0.0
    half = 0.5 * (c1 - o1)
    if not all(body(b) <= half for b in (b2, b3, b4)):
        return 0.0
    if not bottom(b2) > c1:
        return 0.0
    if not min(b2[2], b3[2], b4[2]) > c1 - penetration * (c1 - o1):
        return 0.0
    ok = b5[3] > b5[0] and b5[3] > max(b1[1], b2[1], b3[1], b4[1])
    return 1.0 if ok else 0.0


def rising_three_methods(b1, b2, b3, b4, b5):
    o1, h1, l1, c1 = b1
    if not (rng(b1) > 0 and c1 - o1 >= 0.5 * rng(b1)):
        return 0.0
    for b in (b2, b3, b4):
        if not (top(b) > l1 and bottom(b) < h1 and b[0] > b[3]
                and b[0] - b[3] <= 0.5 * (c1 - o1)):
            return 0.0
    if not (b3[3] < b2[3] and b4[3] < b3[3]):
        return 0.0
    ok = (b5[3] > b5[0] and b5[0] > b4[3] and b5[3] - b5[0] >= 0.5 * rng(b5)
          and b5[3] > c1)
    return 1.0 if ok else 0.0


def falling_three_methods(b1, b2, b3, b4, b5):
    o1, h1, l1, c1 = b1
    if not (rng(b1) > 0 and o1 - c1 >= 0.5 * rng(b1)):
        return 0.0
    for b in (b2, b3, b4):
        if not (top(b) > l1 and bottom(b) < h1 and b[3] > b[0]
                and b[3] - b[0] <= 0.5 * (o1 - c1)):
            return 0.0
    if not (b3[3] > b2[3] and b4[3] > b3[3]):
        return 0.0
    ok = (b5[0] > b5[3] and b5[0] < b4[3] and b5[0] - b5[3] >= 0.5 * rng(b5)
          and b5[3] < c1)
    return -1.0 if ok else 0.0


def ladder_bottom(b1, b2, b3, b4, b5):
    ok = (b1[0] > b1[3] and b2[0] > b2[3] and b3[0] > b3[3]
          and b1[0] > b2[0] > b3[0] and b1[3] > b2[3] > b3[3]
          and b4[0] > b4[3] and b4[1] > b4[0]
          and b5[3] > b5[0] and b5[0] > b4[0] and b5[3] > b4[1])
    return 1.0 if ok else 0.0


def concealing_baby_swallow(b1, b2, b3, b4):
    for b in (b1, b2):
        r = rng(b)
        if not (r > 0 and b[0] > b[3] and b[1] - b[0] <= 0.05 * r and b[3] - b[2] <= 0.05 * r):
            return 0.0
    c2 = b2[3]
    ok = (b3[3] < b3[0] and b3[0] < c2 and b3[1] > c2
          and b4[3] < b4[0] and b4[0] > b3[1] and b4[3] < b3[2])
    return 1.0 if ok else 0.0


# class name: (bars looked at, reference rule)
RULES = {
    "DojiStar": (2, doji_star),
    "Hikkake": (3, hikkake),
    "HikkakeModified": (4, hikkake_modified),
    "GapSideBySideWhite": (3, gap_side_by_side_white),
    "TasukiGap": (3, tasuki_gap),
    "UpsideGapTwoCrows": (3, upside_gap_two_crows),
    "MorningEveningStar": (3, morning_evening_star),
    "MorningDojiStar": (3, morning_doji_star),
    "EveningDojiStar": (3, evening_doji_star),
    "AbandonedBaby": (3, abandoned_baby),
    "ThreeSoldiersOrCrows": (3, three_soldiers_or_crows),
    "IdenticalThreeCrows": (3, identical_three_crows),
    "AdvanceBlock": (3, advance_block),
    "StalledPattern": (3, stalled_pattern),
    "ThreeStarsInSouth": (3, three_stars_in_south),
    "ThreeInside": (3, three_inside),
    "ThreeOutside": (3, three_outside),
    "TwoCrows": (3, two_crows),
    "Tristar": (3, tristar),
    "TowerTopBottom": (3, tower_top_bottom),
    "UniqueThreeRiver": (3, unique_three_river),
    "StickSandwich": (3, stick_sandwich),
    "UpsideGapThreeMethods": (3, upside_gap_three_methods),
    "DownsideGapThreeMethods": (3, downside_gap_three_methods),
    "ThreeLineStrike": (4, three_line_strike),
    "Breakaway": (5, breakaway),
    "MatHold": (5, mat_hold),
    "RisingThreeMethods": (5, rising_three_methods),
    "FallingThreeMethods": (5, falling_three_methods),
    "LadderBottom": (5, ladder_bottom),
    "ConcealingBabySwallow": (4, concealing_baby_swallow),
}

# The codes each class can answer besides 0.0.
SIGNALS = {
    "DojiStar": (1.0, -1.0), "Hikkake": (1.0, -1.0), "HikkakeModified": (1.0, -1.0),
    "GapSideBySideWhite": (1.0, -1.0), "TasukiGap": (1.0, -1.0), "UpsideGapTwoCrows": (-1.0,),
    "MorningEveningStar": (1.0, -1.0), "MorningDojiStar": (1.0,), "EveningDojiStar": (-1.0,),
    "AbandonedBaby": (1.0, -1.0), "ThreeSoldiersOrCrows": (1.0, -1.0),
    "IdenticalThreeCrows": (-1.0,), "AdvanceBlock": (-1.0,), "StalledPattern": (-1.0,),
    "ThreeStarsInSouth": (1.0,), "ThreeInside": (1.0, -1.0), "ThreeOutside": (1.0, -1.0),
    "TwoCrows": (-1.0,), "Tristar": (1.0, -1.0), "TowerTopBottom": (1.0, -1.0),
    "UniqueThreeRiver": (1.0,), "StickSandwich": (1.0,), "UpsideGapThreeMethods": (1.0,),
    "DownsideGapThreeMethods": (-1.0,), "ThreeLineStrike": (1.0, -1.0),
    "Breakaway": (1.0, -1.0), "MatHold": (1.0,), "RisingThreeMethods": (1.0,),
    "FallingThreeMethods": (-1.0,), "LadderBottom": (1.0,), "ConcealingBabySwallow": (1.0,),
}
