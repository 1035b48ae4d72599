import time
def main():
    s = 0
    for i in range(1, 1000001):
        if i % 3 == 0:
            s = s + 2
        elif i % 3 == 1:
            s = s - 1
        else:
            s = s + 1
    return s
t = time.perf_counter()
s = main()
assert s == 666665
print(time.perf_counter() - t)
