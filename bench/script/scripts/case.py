import time
t = time.perf_counter()
i = 0
s = 0
while i < 200000:
    k = i % 8
    if k == 0: s = s + 1
    elif k == 1: s = s + 2
    elif k == 2: s = s + 3
    elif k == 3: s = s + 4
    elif k == 4: s = s + 5
    elif k == 5: s = s + 6
    elif k == 6: s = s + 7
    elif k == 7: s = s + 8
    i = i + 1
assert s == 900000
print(time.perf_counter() - t)
