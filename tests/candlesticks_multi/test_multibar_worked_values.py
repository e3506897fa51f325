"""Hand-checked windows of the two- to five-bar candle patterns: each row feeds
its bars (open, high, low, close) to a fresh object and states the answer on the
last bar, which must also be the last row of a batch over the same bars; the
reference rules must agree too, so a mistake in either side shows up."""
import pytest

from tavelo import _tavelo
from multibar_reference import RULES

B = 1.0
S = -1.0
O = 0.0

# (class, bars oldest first, answer on the last bar, why)
WORKED = [
    # DojiStar
    ("DojiStar", [(10, 10.1, 8.9, 9), (8.8, 8.9, 8.6, 8.82)], B, "doji below a long bearish close"),
    ("DojiStar", [(9, 10.1, 8.9, 10), (10.3, 10.5, 10.2, 10.31)], S, "doji above a long bullish close"),
    ("DojiStar", [(10, 10.1, 8.9, 9), (8.99, 9.1, 8.7, 9)], O, "body top equal to the close"),
    ("DojiStar", [(10, 10.1, 8.9, 9), (8.98, 9.1, 8.7, 8.99)], B, "shadows may overlap"),
    ("DojiStar", [(10, 10.1, 8, 9.5), (8.8, 8.9, 8.6, 8.82)], O, "bar 1 body under half its range"),
    ("DojiStar", [(10, 10.1, 8.9, 9), (8.8, 8.9, 8.6, 8.6)], O, "bar 2 body over a tenth"),
    ("DojiStar", [(10, 10.1, 8.9, 9), (8, 8, 8, 8)], O, "flat bar 2"),
    ("DojiStar", [(9, 10, 8, 10), (10.5, 10.8, 10.3, 10.5)], S, "exactly half a body passes"),
    # Hikkake
    ("Hikkake", [(10, 11, 9, 10.5), (10, 10.8, 9.2, 10.1), (9.5, 10.5, 9, 9.2)], B, "lower high and low"),
    ("Hikkake", [(10, 11, 9, 10.5), (10, 10.8, 9.2, 10.1), (10.5, 11.2, 9.5, 11)], S, "higher high and low"),
    ("Hikkake", [(10, 11, 9, 10.5), (10, 10.8, 9.2, 10.1), (10, 11.2, 8.5, 10)], O, "outside on both sides"),
    ("Hikkake", [(10, 11, 9, 10.5), (10, 10.8, 9.2, 10.1), (9.5, 10.5, 9.2, 9.3)], O, "equal low"),
    ("Hikkake", [(10, 11, 9, 10.5), (10, 11, 9.2, 10.1), (9.5, 10.5, 9, 9.2)], O, "bar 2 high equals bar 1's"),
    # HikkakeModified
    ("HikkakeModified", [(10, 12, 8, 11), (9, 11, 9, 9.2), (9.5, 10.5, 9.4, 10), (9.6, 10.2, 9, 9.1)], B,
     "downward break after a close near the low"),
    ("HikkakeModified", [(10, 12, 8, 11), (9, 11, 9, 9.2), (9.5, 10.5, 9.4, 10), (10, 10.8, 9.6, 10.7)], O,
     "upward break needs a close near the high"),
    ("HikkakeModified", [(10, 12, 8, 11), (9, 11, 9, 10.8), (9.5, 10.5, 9.4, 10), (10, 10.8, 9.6, 10.7)], S,
     "upward break after a close near the high"),
    ("HikkakeModified", [(10, 12, 8, 11), (9, 11, 9, 10.8), (9.5, 10.5, 9.4, 10), (9.6, 10.2, 9, 9.1)], O,
     "downward break after a close near the high"),
    ("HikkakeModified", [(10, 12, 8, 11), (9, 11, 9, 10), (9.5, 10.5, 9.4, 10), (10, 10.8, 9.6, 10.7)], O,
     "mid-range close, upward"),
    ("HikkakeModified", [(10, 12, 8, 11), (9, 11, 9, 10), (9.5, 10.5, 9.4, 10), (9.6, 10.2, 9, 9.1)], O,
     "mid-range close, downward"),
    ("HikkakeModified", [(10, 12, 8, 11), (9, 11, 9, 9.2), (9.5, 11, 9.4, 10), (9.6, 10.2, 9, 9.1)], O,
     "bar 3 high equals bar 2's"),
    # Gap patterns
    ("GapSideBySideWhite", [(10, 10.6, 9.9, 10.5), (11, 11.6, 10.9, 11.5), (11.02, 11.7, 11, 11.6)], B, "up"),
    ("GapSideBySideWhite", [(12, 12.1, 10.9, 11), (10, 10.6, 9.9, 10.5), (10.02, 10.7, 10, 10.6)], S, "down"),
    ("GapSideBySideWhite", [(10, 10.6, 9.9, 10.5), (11, 11.6, 10.9, 11.5), (11.02, 12.2, 11, 12.1)], O,
     "bar 3 body over twice bar 2's"),
    ("TasukiGap", [(10, 10.6, 9.9, 10.5), (11, 11.6, 10.9, 11.5), (11.3, 11.4, 10.7, 10.8)], B, "upside"),
    ("TasukiGap", [(10, 10.6, 9.9, 10.5), (11, 11.6, 10.9, 11.5), (11.3, 11.4, 10.3, 10.4)], O,
     "closes below bar 1's close"),
    ("TasukiGap", [(12, 12.1, 10.9, 11), (10.5, 10.6, 9.9, 10), (10.2, 10.8, 10.1, 10.7)], S, "downside"),
    ("TasukiGap", [(11, 11.6, 10.9, 11), (10.5, 10.6, 9.9, 10), (10.2, 10.8, 10.1, 10.7)], O, "doji bar 1"),
    ("UpsideGapTwoCrows", [(10, 11.1, 9.9, 11), (12, 12.1, 11.4, 11.5), (12.2, 12.3, 11.1, 11.2)], S, "hit"),
    ("UpsideGapTwoCrows", [(10, 11.1, 9.9, 11), (12, 12.1, 11.4, 11.5), (12.2, 12.3, 10.8, 10.9)], O,
     "gap closed"),
    # Star patterns
    ("MorningEveningStar", [(20, 20.5, 9.5, 10), (8, 9.25, 7.5, 9), (9, 14.5, 8.5, 14)], B, "morning"),
    ("MorningEveningStar", [(20, 20.5, 9.5, 10), (8, 9.25, 7.5, 9), (9, 13.5, 8.5, 13)], O,
     "close exactly C1 + 0.3 body1"),
    ("MorningEveningStar", [(20, 20.5, 9.5, 10), (8, 9.25, 7.5, 9), (12, 14.5, 8.5, 14)], B,
     "bar 3 body exactly twice the star's"),
    ("MorningEveningStar", [(10, 20.5, 9.5, 20), (22, 22.5, 20.5, 21), (21, 21.5, 15.5, 16)], S, "evening"),
    ("MorningDojiStar", [(20, 20.5, 9.5, 10), (8, 8.5, 7.5, 8.1), (9, 14.5, 8.5, 14)], B, "hit"),
    ("MorningDojiStar", [(20, 20.5, 9.5, 10), (8, 8.5, 7.5, 8.1), (9, 14.5, 8.5, 13)], O, "exact penetration"),
    ("MorningDojiStar", [(20, 20.5, 9.5, 10), (8, 9, 6.5, 8.25), (9, 14.5, 8.5, 14)], B,
     "star body exactly a tenth"),
    ("MorningDojiStar", [(20, 20, 20, 20), (8, 8.5, 7.5, 8.1), (9, 14.5, 8.5, 14)], O, "flat bar 1"),
    ("MorningDojiStar", [(20, 20.5, 9.5, 10), (8, 8, 8, 8), (9, 14.5, 8.5, 14)], O, "flat star"),
    ("EveningDojiStar", [(10, 20.5, 9.5, 20), (22, 22.5, 21.5, 22), (21, 21.5, 15.5, 16)], S, "hit"),
    ("EveningDojiStar", [(10, 20.5, 9.5, 20), (22, 22.5, 21.5, 22), (21, 21.5, 15.5, 17)], O, "exact penetration"),
    ("EveningDojiStar", [(10, 20.5, 9.5, 20), (22, 22, 22, 22), (21, 21.5, 15.5, 16)], O, "flat star"),
    ("AbandonedBaby", [(20, 20.5, 9.5, 10), (8, 9, 7, 8), (9.5, 14.5, 9.25, 14)], B, "bottom"),
    ("AbandonedBaby", [(10, 20.5, 9.5, 20), (22, 23, 21, 22), (20.5, 20.75, 15.5, 16)], S, "top"),
    ("AbandonedBaby", [(1010, 1012, 1005, 1006), (1000, 1002, 999, 1001), (1007, 1011, 1007, 1010)], B,
     "body 1 against 0.001 x 1001"),
    ("AbandonedBaby", [(1010, 1012, 1005, 1006), (1000, 1003, 999, 1002), (1007, 1011, 1007, 1010)], O,
     "body 2 against 0.001 x 1002"),
    # Three-candle runs
    ("ThreeSoldiersOrCrows", [(10, 12.5, 9.5, 12), (11, 14.5, 10.5, 14), (13, 16.5, 12.5, 16)], B, "soldiers"),
    ("ThreeSoldiersOrCrows", [(10, 12.5, 9.5, 12), (12, 14.5, 11.5, 14), (13, 16.5, 12.5, 16)], B,
     "opens exactly at the close"),
    ("ThreeSoldiersOrCrows", [(10, 12.5, 9.5, 12), (11, 14.5, 10.5, 14), (14.5, 16.5, 14, 16)], O,
     "opens above the previous close"),
    ("ThreeSoldiersOrCrows", [(20, 20.5, 17.5, 18), (19, 19.5, 15.5, 16), (17, 17.5, 13.5, 14)], S, "crows"),
    ("IdenticalThreeCrows", [(100, 100.5, 94.5, 95), (95, 95.5, 89.5, 90), (90, 90.5, 84.5, 85)], S, "hit"),
    ("IdenticalThreeCrows", [(100, 100.5, 94.5, 95), (95.09, 95.5, 89.5, 90), (90, 90.5, 84.5, 85)], S,
     "open within tolerance"),
    ("IdenticalThreeCrows", [(100, 100.5, 94.5, 95), (95.1, 95.5, 89.5, 90), (90, 90.5, 84.5, 85)], O,
     "open beyond tolerance"),
    ("AdvanceBlock", [(10, 15.25, 9.5, 15), (12, 16.75, 11.5, 16), (14, 18, 13.5, 17)], S, "hit"),
    ("AdvanceBlock", [(10, 15.25, 9.5, 15), (12, 16, 11.5, 16), (14, 17, 13.5, 17)], O, "no upper shadows"),
    ("AdvanceBlock", [(10, 15.25, 9.5, 15), (12, 17, 11.5, 17), (14, 18, 13.5, 17)], O, "equal bodies"),
    ("StalledPattern", [(10, 15.5, 9.5, 15), (14, 20.5, 13.5, 20), (20, 21.5, 19.5, 20.5)], S, "hit"),
    ("StalledPattern", [(10, 15.5, 9.5, 15), (15.5, 20.25, 15.25, 20), (19.5, 22.5, 19.5, 20.25)], S,
     "opens exactly a tenth of range2 below"),
    ("StalledPattern", [(10, 15.5, 9.5, 15), (15.5, 20.25, 15.25, 20), (19.4375, 22.5, 19.4375, 20.25)], O,
     "opens lower"),
    ("ThreeStarsInSouth", [(20, 20.5, 10, 16), (18, 18.5, 13, 16.5), (17, 17, 16.5, 16.5)], B, "hit"),
    ("ThreeStarsInSouth", [(20, 20.5, 10, 16), (18, 18.5, 13, 16.5), (17, 17.01, 16.5, 16.5)], B,
     "shadow within tolerance"),
    ("ThreeStarsInSouth", [(20, 20.5, 10, 16), (18, 18.5, 13, 16.5), (17, 17.05, 16.5, 16.5)], O,
     "shadow beyond tolerance"),
    # Three inside, three outside, two crows
    ("ThreeInside", [(20, 20.5, 9.5, 10), (12, 16.5, 11.5, 16), (16, 21.5, 15.5, 21)], B, "up"),
    ("ThreeInside", [(20, 20.5, 9.5, 10), (12, 16.5, 11.5, 16), (16, 20.5, 15.5, 20)], O, "close at bar 1's open"),
    ("ThreeInside", [(20, 20.5, 9.5, 10), (10, 20.5, 9.5, 20), (16, 21.5, 15.5, 21)], O, "equal bodies"),
    ("ThreeInside", [(10, 20.5, 9.5, 20), (18, 18.5, 13.5, 14), (14, 14.5, 8.5, 9)], S, "down"),
    ("ThreeOutside", [(15, 15.5, 11.5, 12), (11, 17.5, 10.5, 17), (17, 19.5, 16.5, 19)], B, "up"),
    ("ThreeOutside", [(15, 15.5, 11.5, 12), (12, 16.5, 11.5, 16), (16, 17.5, 15.5, 17)], B,
     "bar 2 opens at bar 1's close"),
    ("ThreeOutside", [(15, 15.5, 11.5, 12), (12, 15.5, 11.5, 15), (16, 17.5, 15.5, 17)], O, "bodies only match"),
    ("ThreeOutside", [(12, 15.5, 11.5, 15), (16, 16.5, 10.5, 11), (11, 11.5, 8.5, 9)], S, "down"),
    ("TwoCrows", [(10, 20.5, 9.5, 20), (23, 23.5, 21.5, 22), (22.5, 23, 14.5, 15)], S, "hit"),
    ("TwoCrows", [(10, 20.5, 9.5, 20), (23, 23.5, 21.5, 22), (22, 23, 14.5, 15)], O, "opens at bar 2's close"),
    ("TwoCrows", [(10, 20.5, 9.5, 20), (23, 23.5, 21.5, 22), (22.5, 23, 8.5, 9)], O, "closes below bar 1's open"),
    # Three-bar special patterns
    ("Tristar", [(5, 5, 5, 5), (5, 5, 5, 5), (5, 5, 5, 5)], O, "flat bars are no dojis"),
    ("Tristar", [(10, 10.5, 9.5, 10), (11, 11.5, 10.5, 11.05), (11, 11.5, 10.5, 11.05)], O,
     "body tops equal"),
    ("Tristar", [(10, 10.5, 9.5, 10), (11, 11.5, 10.5, 11.05), (10.5, 11, 10, 10.5)], S, "top"),
    ("Tristar", [(10, 10.5, 9.5, 10), (9, 9.5, 8.5, 8.95), (9.5, 10, 9, 9.5)], B, "bottom"),
    ("TowerTopBottom", [(10, 12, 10, 11), (11, 12, 9.5, 11.75), (13, 13, 11, 12)], S, "ratios 0.5, 0.3, 0.5"),
    ("TowerTopBottom", [(11, 12, 10, 10), (7, 7, 7, 7), (30, 32, 30, 31)], B, "flat bar 2, anywhere"),
    ("TowerTopBottom", [(10, 12, 10, 11), (11, 12, 9.5, 11.75), (12, 13, 11, 13)], O, "both bullish"),
    ("UniqueThreeRiver", [(20, 20.5, 9.5, 10), (20, 20.5, 8, 10), (9, 10, 8.5, 9.2)], B,
     "C2 = C1, O2 = O1, H3 = C2"),
    ("UniqueThreeRiver", [(20, 20.5, 9.5, 10), (20, 20.5, 9.5, 10), (9, 10, 8.5, 9.2)], O, "L2 = L1"),
    ("UniqueThreeRiver", [(20, 20.5, 9.5, 10), (20, 20.5, 8, 10), (9, 10.5, 8.5, 9.2)], O, "H3 above C2"),
    ("StickSandwich", [(20, 20, 10, 10), (11, 15, 11, 14), (15, 15.5, 10.5, 11)], B, "closes a tenth apart"),
    ("StickSandwich", [(20, 20, 10, 10), (11, 15, 10, 14), (15, 15.5, 10.5, 11)], O, "L2 = C1"),
    # Gap three methods
    ("UpsideGapThreeMethods", [(10, 12.5, 9.5, 12), (13, 15.5, 12.5, 15), (14, 14.5, 10.5, 11)], B, "hit"),
    ("UpsideGapThreeMethods", [(10, 12.5, 9.5, 12), (12, 15.5, 11.5, 15), (14, 14.5, 10.5, 11)], O, "no gap"),
    ("UpsideGapThreeMethods", [(10, 12.5, 9.5, 12), (13, 15.5, 12.5, 15), (15, 15.5, 10.5, 11)], O,
     "opens at C2"),
    ("UpsideGapThreeMethods", [(10, 12.5, 9.5, 12), (13, 15.5, 12.5, 15), (14, 14.5, 9.5, 10)], O,
     "closes at O1"),
    ("UpsideGapThreeMethods", [(10, 12.5, 9.5, 12), (13, 15.5, 12.5, 15), (14, 14.5, 8.5, 9)], O,
     "closes below O1"),
    ("DownsideGapThreeMethods", [(30 - 10, 30 - 9.5, 30 - 12.5, 30 - 12), (30 - 13, 30 - 12.5, 30 - 15.5, 30 - 15),
                                 (30 - 14, 30 - 10.5, 30 - 14.5, 30 - 11)], S, "reflected upside hit"),
    ("DownsideGapThreeMethods", [(20, 20.5, 17.5, 18), (17, 17.5, 14.5, 15), (16, 18, 15.5, 18)], O,
     "closes at C1"),
    # Multi-bar history patterns
    ("ThreeLineStrike", [(10, 12.5, 9.5, 12), (12, 14.5, 11.5, 14), (12, 16.5, 11.5, 16), (17, 17.5, 8.5, 9)], B,
     "opens at C1 and O2"),
    ("ThreeLineStrike", [(10, 12.5, 9.5, 12), (12, 14.5, 11.5, 14), (12, 16.5, 11.5, 16), (17, 17.5, 9.5, 10)], O,
     "closes at O1"),
    ("ThreeLineStrike", [(20, 20.5, 17.5, 18), (19, 19.5, 15.5, 16), (17, 17.5, 13.5, 14), (13, 21.5, 12.5, 21)], S,
     "bearish run wiped out"),
    ("Breakaway", [(20, 20.5, 17.5, 18), (17, 17.5, 15.5, 16), (16, 17, 14, 15), (15, 16, 13, 14),
                   (14, 17.8, 13.8, 17.5)], B, "bullish"),
    ("Breakaway", [(20, 20.5, 17.5, 18), (17, 17.5, 15.5, 16), (16, 17, 14, 16.5), (15, 16, 13, 14),
                   (14, 17.8, 13.8, 17.5)], B, "bar 3 bullish"),
    ("Breakaway", [(20, 20.5, 17.5, 18), (17, 17.5, 15.5, 16), (16, 17, 14, 15), (15, 16, 13, 14),
                   (14, 18.5, 13.8, 18)], O, "closes at C1"),
    ("Breakaway", [(20, 20.5, 17.5, 18), (17, 17.5, 15.5, 16), (16, 17.5, 14, 15), (15, 16, 13, 14),
                   (14, 17.8, 13.8, 17.5)], O, "equal highs of bars 2 and 3"),
    ("Breakaway", [(10, 12.5, 9.5, 12), (13, 14.5, 12.5, 14), (14, 16, 13, 15), (15, 17, 14, 16),
                   (16, 16.2, 12.2, 12.5)], S, "bearish"),
    ("MatHold", [(10, 20.5, 9.5, 20), (21, 22, 20.5, 21.5), (21, 21.5, 19, 20), (20, 20.5, 18, 19),
                 (19, 23.5, 18.5, 23)], B, "hit, small bearish bar 2 above C1"),
    ("MatHold", [(10, 10, 10, 10), (21, 22, 20.5, 21.5), (21, 21.5, 19, 20), (20, 20.5, 18, 19),
                 (19, 23.5, 18.5, 23)], O, "flat bar 1"),
    ("MatHold", [(10, 20.5, 9.5, 20), (21, 22, 20.5, 21.5), (21, 21.5, 15, 20), (20, 20.5, 18, 19),
                 (19, 23.5, 18.5, 23)], O, "a low exactly on the floor"),
    ("MatHold", [(10, 20.5, 9.5, 20), (21, 22, 20.5, 21.5), (21, 21.5, 19, 20), (20, 20.5, 18, 19),
                 (19, 23.5, 18.5, 22)], O, "closes at the highest high"),
    ("RisingThreeMethods", [(10, 20.5, 9.5, 20), (19, 19.5, 13.5, 14), (18, 18.5, 12.5, 13),
                            (17, 17.5, 11.5, 12), (13, 22.5, 12.5, 22)], B, "half-body middle bars"),
    ("RisingThreeMethods", [(10, 20.5, 9.5, 20), (23, 23.5, 21.5, 22), (18, 18.5, 12.5, 13),
                            (17, 17.5, 11.5, 12), (13, 22.5, 12.5, 22)], O, "a body above H1"),
    ("RisingThreeMethods", [(10, 20.5, 9.5, 20), (19, 19.5, 13.5, 14), (18, 18.5, 12.5, 13),
                            (17, 17.5, 11.5, 12), (12, 22.5, 11.5, 22)], O, "opens at C4"),
    ("FallingThreeMethods", [(20, 20.5, 9.5, 10), (11, 16.5, 10.5, 16), (12, 17.5, 11.5, 17),
                             (13, 18.5, 12.5, 18), (17, 17.5, 7.5, 8)], S, "hit"),
    # Ladder bottom and concealing baby swallow
    ("LadderBottom", [(20, 20.5, 17.5, 18), (19, 19.5, 16.5, 17), (18, 18.5, 15.5, 16), (15, 16, 13.5, 14),
                      (16, 17, 15.5, 16.5)], B, "hit"),
    ("LadderBottom", [(20, 20.5, 17.5, 18), (19, 19.5, 16.5, 17), (18, 18.5, 15.5, 16), (15, 15, 13.5, 14),
                      (16, 17, 15.5, 16.5)], O, "bar 4 without an upper shadow"),
    ("LadderBottom", [(20, 20.5, 17.5, 18), (19, 19.5, 16.5, 17), (18, 18.5, 15.5, 16), (15, 16, 13.5, 14),
                      (15, 17, 14.5, 16.5)], O, "opens at O4"),
    ("LadderBottom", [(20, 20.5, 17.5, 18), (19, 19.5, 16.5, 17), (18, 18.5, 15.5, 16), (15, 16, 13.5, 14),
                      (15.5, 16, 15, 16)], O, "closes at H4"),
    ("LadderBottom", [(20, 20.5, 17.5, 18), (19, 19.5, 16.5, 17), (18, 18.5, 15.5, 16), (17.5, 18, 16.5, 17),
                      (18, 18.5, 17.5, 18.25)], B, "bar 4 closes above C3"),
    ("LadderBottom", [(20, 20.5, 17.5, 18), (20, 20.5, 16.5, 17), (18, 18.5, 15.5, 16), (15, 16, 13.5, 14),
                      (16, 17, 15.5, 16.5)], O, "equal opens of bars 1 and 2"),
    ("ConcealingBabySwallow", [(20, 20.5, 9.5, 10), (10, 10.5, -0.5, 0), (-1, 2, -2, -1.5), (3, 3.5, -3, -2.5)], B,
     "shadows exactly 5 %"),
    ("ConcealingBabySwallow", [(20, 20, 20, 20), (10, 10.5, -0.5, 0), (-1, 2, -2, -1.5), (3, 3.5, -3, -2.5)], O,
     "flat bar 1"),
    ("ConcealingBabySwallow", [(20, 20.5, 9.5, 10), (10, 10.5, -0.5, 0), (-1, 2, -2, -1.5), (3, 3.5, -3, -2)], O,
     "closes at L3"),
    ("ConcealingBabySwallow", [(20, 20.5, 9.5, 10), (10, 10.5, -0.5, 0), (-1, 2, -2, -1.5), (2, 3.5, -3, -2.5)], O,
     "opens at H3"),
    ("ConcealingBabySwallow", [(20, 20.5, 9.5, 10), (10, 10.5, -0.5, 0), (-1, 0, -2, -1.5), (3, 3.5, -3, -2.5)], O,
     "H3 equal to C2"),
]


def candle(bar):
    o, h, l, c = (float(v) for v in bar)
    return (o, h, l, c, 0.0, 0)


def columns(bars):
    return tuple([float(b[k]) for b in bars] for k in range(4))


@pytest.mark.parametrize("name,bars,want,why", WORKED, ids=[f"{w[0]}-{w[3]}" for w in WORKED])
def test_worked_window(name, bars, want, why):
    n, rule = RULES[name]
    assert len(bars) == n
    assert rule(*[tuple(float(v) for v in b) for b in bars]) == want, "reference disagrees"
    obj = getattr(_tavelo, name)()
    answers = [obj.update(candle(b)) for b in bars]
    assert answers[:-1] == [None] * (n - 1)
    assert answers[-1] == want and type(answers[-1]) is float
    got = list(getattr(_tavelo, name)().batch(*columns(bars)))
    assert got[-1] == want
    # The same window after a reset, and after unrelated bars pushed out by it.
    obj.reset()
    assert [obj.update(candle(b)) for b in bars][-1] == want
    obj = getattr(_tavelo, name)()
    for b in [(1e6, 1e6 + 5, 1e6 - 5, 1e6 + 1)] * 6:
        obj.update(candle(b))
    assert [obj.update(candle(b)) for b in bars][-1] == want


def test_every_class_has_worked_windows_for_each_code():
    from multibar_reference import SIGNALS
    seen = {(w[0], w[2]) for w in WORKED}
    for name, codes in SIGNALS.items():
        for code in codes:
            assert (name, code) in seen, (name, code)
