#!/usr/bin/python3
"""Reference values for the whole-number reader (keys that take a whole number).

Writes whole_numbers.txt: one text a line with the whole number it writes and whether it is
exactly that number, tab-separated. The number is Python's float() of the text truncated
toward zero; whether it is exact comes from the text's decimal value (decimal.Decimal), which
float() would round (4.0000000000000001 is no whole number, though its double is 4). The two
are checked against each other. The texts put zeros between the point and the first
significant digit, and exponents that move the point over them, in every combination.

Run with /usr/bin/python3:  /usr/bin/python3 make_whole_numbers.py
"""
import math
import os
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))

TEXTS = [
    # Zeros after the point, then an exponent that brings the digits before it.
    "0.04e2", "0.004e3", ".04e2", "-0.04e2", "+0.04e2", "00.040e2", "0.0400e2", "0.04E+2",
    "0.0004e4", "0.000000001e9", "0.00012e5", "0.0012e4", "0.01e2", "0.001e3", "0.04e3",
    "0.04e10", "0.2147483647e10", "-0.2147483648e10", "0.00e3", "0.0e5",
    # The same with a fraction left over.
    "0.04e1", "0.05e1", "0.045e2", "0.01e1", "0.0045e3", "-0.045e2", "0.040001e2",
    # Digits before the point as well.
    "1.04e2", "10.04e2", "10.004e2", "1.004e3", "0.1e1", "0.4e1", "12.5e-1", "1.25e1",
    "2.5e0", "400e-2", "4e-0", "40e-1", "0.4", "4.0000000000000001",
]


def main():
    out = os.path.join(HERE, "whole_numbers.txt")
    with open(out, "w") as f:
        f.write("# text\twhole number (float() truncated toward zero)\texact (1: no fraction)\n")
        for text in TEXTS:
            value = math.trunc(float(text))
            exact = Decimal(text) == Decimal(text).to_integral_value()
            assert value == int(Decimal(text)), text
            f.write("%s\t%d\t%d\n" % (text, value, 1 if exact else 0))


if __name__ == "__main__":
    main()
