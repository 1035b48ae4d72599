import time
t = time.perf_counter()
s = ""
for i in range(1, 100001):
    s = s + "x"
assert len(s) == 100000
print(time.perf_counter() - t)
