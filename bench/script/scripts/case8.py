import time
def main():
    i = 0
    s = 0
    k = 0
    while i < 500000:
        if k == 0: s = s + 3
        elif k == 1: s = s + 4
        elif k == 2: s = s ^ 5
        elif k == 3: s = s + i % 7
        elif k == 4: s = s - 2
        elif k == 5: s = s + 11
        elif k == 6: s = s >> 1
        elif k == 7: s = s + 1
        k = (k + 3) & 7
        i = i + 1
    return s
t = time.perf_counter()
s = main()
assert s == 28
print(time.perf_counter() - t)
