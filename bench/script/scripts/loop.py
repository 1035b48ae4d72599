import sys, time
t = time.perf_counter()
s = 0
for i in range(1, 1000001):
    s = s + i * 3 % 7
    if s > 100000:
        s = s - 100000
print(time.perf_counter() - t)
print(s, file=sys.stderr)
