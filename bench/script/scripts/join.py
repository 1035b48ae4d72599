import time
t = time.perf_counter()
s = ""
for i in range(1, 20001):
    s = s + str(i) + ","
assert len(s) == 108894
print(time.perf_counter() - t)
