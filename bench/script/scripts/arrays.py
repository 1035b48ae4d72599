import time
def main():
    a = [0] * 1000000
    for i in range(1000000):
        a[i] = i & 1023
    s = 0
    for i in range(1000000):
        s = s + a[i]
    return s
t = time.perf_counter()
s = main()
assert s == 511370976
print(time.perf_counter() - t)
